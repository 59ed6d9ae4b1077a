#pragma once

#include <ctime>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "http/http_request.h"  // a C record: ::HttpRequest, ::ReplyPart

namespace vellod {

// The two forms of a listing: an HTML index page, or rows for the administration pages (fields
// separated by 0x12, rows ended by 0x13).
inline constexpr int kListingHtml = 0;
inline constexpr int kListingData = 1;

// ListingParts
//
// The reply parts of a listing too long for the caller's output buffer: the parts array (its
// first record is the output buffer itself) and the buffers of the further parts, each
// kPartSize bytes. The caller keeps the holder until the reply is sent; HttpRequest::parts points
// into it. Everything is released with the holder.
class ListingParts {
 public:
  static constexpr int kPartSize = 64000;

  ListingParts() = default;
  ListingParts(const ListingParts&) = delete;
  ListingParts& operator=(const ListingParts&) = delete;

  // Reset()
  //
  // Drops every part and makes `first` the first part, of length 0.
  void Reset(std::span<char> first);

  // Add()
  //
  // Appends a new part of kPartSize bytes and length 0; returns its buffer. The array grows eight
  // records at a time; earlier records move, their buffers do not.
  std::span<char> Add();

  int count() const { return static_cast<int>(parts_.size()); }
  ReplyPart* data() { return parts_.data(); }
  ReplyPart& back() { return parts_.back(); }

 private:
  std::vector<ReplyPart> parts_;
  std::vector<std::unique_ptr<char[]>> buffers_;
};

// ListDirectory()
//
// Lists the directory at `directory_path` into `output` (its size is the room the page may use),
// continuing in further parts of `parts` when it does not fit. `form` is kListingHtml or
// kListingData.
//
// The request's query chooses the order (a leading decimal number; none, or one outside 0-5,
// counts as 0): 0 name, 1 date, 2 size ascending; 3 name, 4 date, 5 size descending. Names compare
// without regard to case; equal keys keep the directory's order (reversed when descending).
//
// The HTML form first cuts `directory_path` at its last "/"; `root_length` is the length of the
// document root within it: when it is not less than the path's length, the directory is the root
// of the listed tree and has no parent row. Every name is HTML-escaped in the page and
// percent-encoded in its link; the data form writes names with every character that could end a
// field, a row, a script string or an element written as a numeric reference. Names beginning with
// "." and entries that are neither regular files nor directories (links count as what they reach)
// are left out. Icons and descriptions come from the MIME table (FindMimeEntry); without an entry
// the page shows /icons/f.gif, directories /icons/dir.gif.
//
// Returns the total length of all parts, or -1 when the directory cannot be opened (nothing is
// written then). When the page spilled over, request.parts points into `parts` and
// request.part_count is its number of parts (the first one being `output`); otherwise parts is
// null and part_count 0. Writes no message; never writes past a buffer.
int ListDirectory(HttpRequest& request, std::string_view directory_path, std::span<char> output,
                  int root_length, int form, ListingParts& parts);

// ListFilesByTime()
//
// Writes the names of the regular files of `directory` whose names match `pattern` ("*" any run of
// characters, "?" one character; case matters), each followed by a zero byte, into `output`, in
// the order of their creation times (birth time where the file system records it, else the
// modification time; equal times keep the directory's order). Hidden names (beginning with ".")
// and non-regular entries do not match. A file is taken when `from` is 0 or it was created at
// `from` or later; when `to` is not 0 the walk ends after the first taken file created after
// `to`. The names are bare (relative to `directory`). Stops before a name that does not fit.
// Returns the number of names written, or -1 when the directory cannot be opened or no file
// matches the pattern. Writes no message.
int ListFilesByTime(std::string_view directory, std::string_view pattern, std::span<char> output,
                    time_t from, time_t to);

}  // namespace vellod
