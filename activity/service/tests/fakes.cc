/*
 * Defines the static members that all fakes share across instances and tests.
 */
#include "activity/service/tests/fakes.h"

namespace dm_test {
FakeLib* FakeLib::last = nullptr;
int FakeCarrying::state = 0;
std::vector<int> FakeCarrying::delays;
}  // namespace dm_test
