#pragma once

#include <stdexcept>

// A budget row that the budget types cannot read: an id that is no integer, or a column that
// must hold a kind of value and holds another. The read of the whole list fails with it.
class BudgetFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
