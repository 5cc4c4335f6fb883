#pragma once

#include <stdexcept>

// A row of `recces` or `recce_stops` (or a value inside one) that the recce types cannot read: an
// id that is no integer, a column holding a value of the wrong kind, a coordinate or drive figure
// that is no number. The read of the whole list fails with it.
class RecceFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
