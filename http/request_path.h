#pragma once

#include <cstddef>

namespace vellod {

// DecodeUrl()
//
// Decodes `text` in place: "+" becomes a blank, "%" and two characters become the byte they
// spell in hexadecimal (a "%" followed by fewer than two characters stays as it is). A produced
// "%" or "+" is not decoded again. Returns the decoded length; a decoded NUL byte makes it larger
// than the zero-terminated text that remains.
size_t DecodeUrl(char* text);

// PathMarks / ScanPath()
//
// What one scan of the zero-terminated `path` finds for the normalisation to undo: escapes ("%"),
// runs of "/" and segments that begin with ".". Folding slashes creates no "/." that was not
// there before.
struct PathMarks {
  bool escapes = false;
  bool slash_runs = false;
  bool dot_segments = false;
};
PathMarks ScanPath(const char* path);

// FoldSlashes()
//
// Folds every run of "/" in the zero-terminated `path` to one "/" in place; returns the new
// length.
size_t FoldSlashes(char* path);

// RemoveDotSegments()
//
// Removes every "." segment of the zero-terminated `path` in place: "/./" becomes "/" and a
// final "/." becomes "/".
void RemoveDotSegments(char* path);

// ResolveParentSteps()
//
// Applies every ".." segment of the zero-terminated `path` in place ("/a/../b" becomes "/b",
// "/a/.." becomes empty). Only a whole segment is a parent step: "/a/..b" names the entry "..b".
// Returns 1 when a step climbs above the path's root (the path is then only partly resolved);
// else 0.
int ResolveParentSteps(char* path);

}  // namespace vellod
