#pragma once

#include "figma/FigmaRenderer.h"

#include <gtest/gtest.h>

#include <memory>

namespace vexillo::test
{
// A suite whose tests draw with the embedded design: one renderer, loaded once for the suite (a load
// parses the layout and decodes every skin) and dropped after its last test. Message thread.
class EmbeddedDesignSuite : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        renderer = std::make_unique<FigmaRenderer>();
        ASSERT_TRUE (renderer->load());
    }

    static void TearDownTestSuite() { renderer.reset(); }

    static inline std::unique_ptr<FigmaRenderer> renderer;
};
} // namespace vexillo::test
