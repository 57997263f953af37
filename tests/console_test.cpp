/*
 * Prints one text in a window and expects the cursor on row 2.
 */
#include "console.h"
#include "fake_platform.h"
#include "screen.h"

#include <gtest/gtest.h>

TEST(Console, OpensAndPrints)
{
    ASSERT_EQ(openWindow(800, 600, 24), 0);
    setTextSize(100, 37);
    printText("A", true);
    EXPECT_EQ(getCursor().row, 2);
    closeWindow();
}
