// Where the list bundles stand in the update tree, and the small index that names the newest:
//
//   /update2024/gardalix/lists/gxlists.txt        LISTS_SERIAL=..;  LISTS_FILE=..;
//                                                 LISTS_SIZE=..;    LISTS_SHA256=..;
//   /update2024/gardalix/lists/<LISTS_FILE>       the whole lists (CompactBundle.h)
//   /update2024/gardalix/lists/gxlists-<from>-<to>.dif
//                                                 the difference from serial <from> to the
//                                                 newest <to> (ListDifference.h), for each of
//                                                 the last serials the maker keeps
//
// The lines read like the update description file ("KEY=value;", UpdateProtocol.h). The file
// is a plain name in the same folder: an index cannot send the program elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gx {

inline constexpr char kListsSiteFolder[] = "update2024/gardalix/lists";
inline constexpr char kListsIndexName[] = "gxlists.txt";
inline constexpr char kListsSerialKey[] = "LISTS_SERIAL=";
inline constexpr char kListsFileKey[] = "LISTS_FILE=";
inline constexpr char kListsSizeKey[] = "LISTS_SIZE=";
inline constexpr char kListsSha256Key[] = "LISTS_SHA256=";

struct ListsIndex {
    std::uint64_t serial = 0;
    std::string file;
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// The index's values; serial 0 when the index is unusable (a value missing or malformed, a file
// that is not a plain name).
ListsIndex ParseListsIndex(std::string_view text);
std::string EncodeListsIndex(const ListsIndex& index);

// The name of the whole lists of a serial, and of the difference between two serials.
std::string ListsFileName(std::uint64_t serial);
std::string ListsDifferenceName(std::uint64_t from, std::uint64_t to);

// The addresses of the index and of a bundle on a server ("http://host[:port]").
std::string ListsIndexUrl(std::string_view base);
std::string ListsBundleUrl(std::string_view base, std::string_view file);

}  // namespace gx
