// Replaces the global allocation functions of the test program so that a
// test can make the nth allocation from now on fail, as an exhausted heap
// would: the throwing forms throw std::bad_alloc, the nothrow forms return
// null.
#pragma once

#include <cstdint>

namespace FailingAllocator {

// The nth allocation from now (1 = the next one) fails; 0 disarms.
void FailAt(uint32_t nth);
void Disarm();
// True when an armed failure has fired since the last FailAt.
bool Fired();

} // namespace FailingAllocator
