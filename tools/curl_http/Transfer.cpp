#include "tools/curl_http/Transfer.h"

#include "tools/curl_http/FolderTransfer.h"

namespace kestrova_wizard {

quorvalib::network::http::HttpOutcome PerformTransfer(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& parameters,
    std::ostream& output, const std::atomic<bool>& cancelled,
    std::function<void(uint64_t position)> progress, const TransferOptions& options,
    const TransferBounds& bounds) {
    if (options.folder) {
        // A folder source answers every request itself, whatever address the catalogue names.
        FolderTransfer transfer(options.folder->PathFor(url, parameters), output, cancelled,
                                std::move(progress));
        transfer.SetRangeStart(bounds.rangeStart);
        transfer.SetBodyLimit(bounds.bodyLimit);
        transfer.SetDeadline(bounds.deadline);
        return transfer.Perform();
    }
    CurlTransfer transfer(BuildRequestUrl(url, parameters), output, cancelled, std::move(progress),
                          options);
    transfer.SetRangeStart(bounds.rangeStart);
    transfer.SetBodyLimit(bounds.bodyLimit);
    transfer.SetDeadline(bounds.deadline);
    return transfer.Perform();
}

}  // namespace kestrova_wizard
