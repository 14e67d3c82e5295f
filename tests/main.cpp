// The test runner: GoogleTest with a JUCE message manager on the main thread, so processors, timers and
// components behave as in a host.

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <X11/Xlib.h>

namespace
{
// Under Xvfb without a window manager harmless errors (a BadAtom from a property query) arrive; Xlib's
// default handler would exit the process. JUCE installs its own only inside a standalone app.
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    XSetErrorHandler (ignoreXError);
    testing::InitGoogleTest (&argc, argv);

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
