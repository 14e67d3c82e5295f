/*
 * Checks where the documents and vendor data folders come from. ScopedHome sets HOME for one
 * test's scope. The two tests read sharedDocumentsFolder and vendorDataFolder under a temporary
 * home and under homes that cannot be used. A usable home puts the documents folder inside it,
 * with the vendor folder two levels below it. Otherwise both give the empty File.
 */
#include "platform/DocumentsFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Points HOME somewhere else for the duration of a test.
class ScopedHome
{
public:
    explicit ScopedHome (const char* value)
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        if (value != nullptr)
            setenv ("HOME", value, 1);
        else
            unsetenv ("HOME");
    }
    ~ScopedHome() { setenv ("HOME", previous.c_str(), 1); }

private:
    std::string previous;
};
} // namespace

TEST (DocumentsFolder, FollowsHomeAndNeverTheRoot)
{
    const juce::TemporaryFile tempHome;
    ASSERT_TRUE (tempHome.getFile().createDirectory());
    {
        const ScopedHome home (tempHome.getFile().getFullPathName().toRawUTF8());
        const auto docs = vexillo::platform::sharedDocumentsFolder();
        EXPECT_TRUE (docs.isAChildOf (tempHome.getFile()));
        EXPECT_EQ (vexillo::platform::vendorDataFolder(),
                   docs.getChildFile ("Quenbridge Dudavo").getChildFile ("Vexillo"));
    }
    tempHome.getFile().deleteRecursively();
}

TEST (DocumentsFolder, UnavailableWithoutAUsableHome)
{
    // Unset, empty and relative values each count as a home that cannot be used.
    for (const char* value : { (const char*) nullptr, "", "relative/home" })
    {
        SCOPED_TRACE (value == nullptr ? "unset" : value);
        const ScopedHome home (value);
        EXPECT_EQ (vexillo::platform::sharedDocumentsFolder(), juce::File());
        EXPECT_EQ (vexillo::platform::vendorDataFolder(), juce::File());
    }
}
