#pragma once
// The error of the port layer and the COM names: a sentence the operator can
// act on. Its own header, so that ComNames needs nothing else of ComPort.

#include <stdexcept>

class TComPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
