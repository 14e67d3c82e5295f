// A `using namespace` at file scope, or in a namespace there, reaches the files after it in a batch:
// reach/Later.cpp's call to next (1) could bind to a vexillo::test::next (int) that this file's headers
// declare. One in a function reaches no other file. Not compiled.
#include "support/Steps.h"

using namespace vexillo::test;

namespace vexillo
{
using namespace ::vexillo::detail;
}

int twice (int x)
{
    using namespace std;
    return x * 2;
}
