#include "platform/ExternalMidiDrop.h"

#include <gtest/gtest.h>

TEST (ExternalMidiDrop, RegistrationFollowsTheWindow)
{
    juce::Component editor;
    ExternalMidiDrop::Registration r;
    EXPECT_EQ (r.target, nullptr);
    EXPECT_FALSE (r.needsInstall (nullptr)) << "no window and nothing installed: nothing to do";

    auto* first = reinterpret_cast<ExternalMidiDrop::WindowHandle> (0x1234);
    auto* second = reinterpret_cast<ExternalMidiDrop::WindowHandle> (0x5678);

    EXPECT_TRUE (r.needsInstall (first));
    ASSERT_TRUE (r.install (first, editor));
    ASSERT_NE (r.target, nullptr);
    EXPECT_EQ (&r.target->editor, &editor);
    EXPECT_EQ (r.window, first);
    EXPECT_FALSE (r.needsInstall (first));

    EXPECT_TRUE (r.needsInstall (second));
    ASSERT_TRUE (r.install (second, editor));
    EXPECT_EQ (r.window, second);

    EXPECT_FALSE (r.install (nullptr, editor)) << "no window: the registration stays empty";
    EXPECT_EQ (r.target, nullptr);
    EXPECT_EQ (r.window, nullptr);

    r.install (first, editor);
    r.uninstall();
    EXPECT_EQ (r.target, nullptr);
    EXPECT_EQ (r.window, nullptr);
    r.uninstall(); // twice is harmless
}

TEST (ExternalMidiDrop, ComponentOffTheDesktopHasNoWindow)
{
    juce::Component c;
    EXPECT_EQ (ExternalMidiDrop::windowOf (c), nullptr);
}
