#pragma once

// Header-only, so the fuzzers and benchmarks can use it without the test kit library.

#include "support/aarray.h"

#include <sstream>

namespace TestKit {

// Equal trees with the same text form: the text form also tells -0.0 from 0.0, which == does not.
inline bool sameTree(const AArray& a, const AArray& b)
{
    std::ostringstream textA;
    std::ostringstream textB;
    textA << a;
    textB << b;
    return a == b && textA.str() == textB.str();
}

} // namespace TestKit
