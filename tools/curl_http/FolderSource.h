#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova_wizard {

// An update source that is a folder of this computer: a mirror written by
// `tov-update-server export` or a bundle written by `tovctl bundle`, on a USB stick say.
//
//   DIR/catalogue, DIR/catalogue.<lang>   the catalogues, as signed
//   DIR/catalogue[.<lang>].sig            their signatures
//   DIR/files/<path>                      the package files
//
// Every request of such a source is answered from the folder: the catalogue for the request's
// language, its signature, and the package files under "files/", whatever base address the
// catalogue names. Nothing goes to the network.
class FolderSource {
public:
    using Parameters = std::vector<std::pair<std::string, std::string>>;

    // The source an address names: an absolute path or a file:// address of the folder, or of
    // a catalogue file in it (which is then the catalogue whatever the language). Nothing for
    // any other address.
    static std::optional<FolderSource> FromAddress(const std::string& address);

    const std::string& Address() const { return address_; }
    const std::string& Root() const { return root_; }

    // The catalogue for a language (a Windows id such as 1029, a code such as cs or cs_CZ):
    // catalogue.<lang> when the folder holds one, else catalogue.
    std::string CataloguePath(const std::string& language) const;
    // Where a request lands in the folder: the catalogue when `url` is the source's address,
    // its signature for that address with ".sig" added, else the package file. Empty when the
    // path would lead out of the folder.
    std::string PathFor(const std::string& url, const Parameters& parameters) const;

    // The place of a package file in a folder source, relative to the folder:
    // "files/" + the address's path after its first "/files/" (its whole path when it has
    // none), percent-decoded. Empty when that path is not a plain relative one (".." or
    // empty names, a NUL).
    static std::string RelativePath(const std::string& url);

private:
    FolderSource(std::string address, std::string root, std::string catalogue)
        : address_(std::move(address)), root_(std::move(root)), catalogue_(std::move(catalogue)) {}

    std::string address_;
    std::string root_;
    std::string catalogue_;  // named by the address; empty: chosen by language
};

}  // namespace kestrova_wizard
