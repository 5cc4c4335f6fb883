#pragma once

#include <stdexcept>

// A row of `locmap_documents`, `locmap_pages` or `locmap_annotations` that the locmap records
// cannot read: an id that is no text, a column holding a value of the wrong kind. The read of
// the whole list fails with it.
class LocmapFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
