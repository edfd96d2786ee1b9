#pragma once
// Two versions of a map-like file, generated on the fly: an index of tile offsets, then tiles
// of 0.5 to 3.5 KiB holding delta-coded coordinates and street names. Between the versions
// 2 % of the tiles change (their second half is rewritten), 0.5 % are removed and 0.5 % are
// inserted, so every later offset shifts and the whole index changes, as in a real map build.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class MapLikePair {
public:
    static constexpr uint64_t kAverageTile = 2048;

    // Writes version 1 (old) or 2 (new) of a file of about `bytes` bytes to `path`.
    static bool Write(const std::string& path, uint64_t bytes, int version) {
        std::vector<Tile> tiles;
        const uint64_t count = bytes / kAverageTile;
        for (uint64_t id = 0; id < count; ++id) {
            const uint64_t pick = Mix(id ^ 0x5eed) % 1000;
            if (version == 2 && pick >= 20 && pick < 25) continue;  // removed
            tiles.push_back({id, version == 2 && pick < 20 ? 1u : 0u});
            if (version == 2 && pick >= 25 && pick < 30) tiles.push_back({count + id, 0});
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                             &std::fclose);
        if (!file) return false;
        std::vector<uint8_t> buffer;
        uint64_t offset = 16 + 8 * tiles.size();
        buffer.reserve(1 << 20);
        Put(buffer, 0x4c50414d, 8);  // "MAPL"
        Put(buffer, tiles.size(), 8);
        for (const Tile& tile : tiles) {
            Put(buffer, offset, 8);
            offset += TileSize(tile.id);
            if (buffer.size() >= (1 << 20) && !Flush(file.get(), buffer)) return false;
        }
        for (const Tile& tile : tiles) {
            AppendTile(buffer, tile);
            if (buffer.size() >= (1 << 20) && !Flush(file.get(), buffer)) return false;
        }
        return Flush(file.get(), buffer) && std::fflush(file.get()) == 0;
    }

private:
    struct Tile {
        uint64_t id;
        uint32_t revision;
    };

    static uint64_t Mix(uint64_t x) {
        x += 0x9e3779b97f4a7c15ull;
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }

    static uint64_t TileSize(uint64_t id) { return 512 + Mix(id) % 3072; }

    static void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }

    static bool Flush(std::FILE* file, std::vector<uint8_t>& buffer) {
        const bool ok = std::fwrite(buffer.data(), 1, buffer.size(), file) == buffer.size();
        buffer.clear();
        return ok;
    }

    static void AppendTile(std::vector<uint8_t>& out, const Tile& tile) {
        static constexpr const char* kNames[] = {
            "Main Street", "Station Road", "High Street", "Church Lane", "Mill Road",
            "Park Avenue", "School Street", "Bridge Street", "Forest Way", "Lake View",
            "North Road", "Hill Street", "Market Square", "River Walk", "Castle Hill",
            "Orchard Close",
        };
        const uint64_t size = TileSize(tile.id);
        const uint64_t half = size / 2;
        const size_t start = out.size();
        uint64_t state = Mix(tile.id);
        int64_t x = static_cast<int64_t>(state % 3600000);
        int64_t y = static_cast<int64_t>((state >> 32) % 1800000);
        Put(out, tile.id, 8);
        while (out.size() - start < size) {
            if (tile.revision && out.size() - start >= half && state != Mix(~tile.id)) {
                state = Mix(~tile.id);  // the changed half: other coordinates, other names
            }
            state = Mix(state);
            if ((state & 15) == 0) {
                const char* name = kNames[(state >> 4) % 16];
                while (*name) out.push_back(static_cast<uint8_t>(*name++));
                out.push_back(0);
            } else {
                // Small steps of a road: four bits of change per coordinate.
                x += static_cast<int64_t>((state >> 8) & 15) - 8;
                y += static_cast<int64_t>((state >> 12) & 15) - 8;
                Put(out, static_cast<uint64_t>(x), 3);
                Put(out, static_cast<uint64_t>(y), 3);
            }
        }
        out.resize(start + size);
    }
};

}  // namespace bench
