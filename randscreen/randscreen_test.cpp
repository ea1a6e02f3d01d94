#include <gtest/gtest.h>
#include "testing/testing.h"
TEST(Randscreen, Placeholder) {}
