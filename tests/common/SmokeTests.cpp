/*
 * Checks fnv1a64, as formatted by toHex16, against fixed digests for "abc" and for empty input.
 */
#include "melody/common/Fnv1a.h"

#include <gtest/gtest.h>

TEST (Fnv1a, KnownVectors)
{
    EXPECT_EQ (tavo::melody::toHex16 (tavo::melody::fnv1a64 ("abc")), "e71fa2190541574b");
    EXPECT_EQ (tavo::melody::toHex16 (tavo::melody::fnv1a64 ("")), "cbf29ce484222325");
}
