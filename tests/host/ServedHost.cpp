#include "host/ServedHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace vexillo::test
{
namespace
{
constexpr int quitLimitMs = 10000;

// A process of the served host's group that has not ended: its pid, a descriptor that refers to it and to
// no later process given the same number (pidfd_open).
struct Member
{
    pid_t pid = -1;
    int handle = -1;
};

// The state letter and process group of a pid, from /proc/<pid>/stat (after the command's closing
// parenthesis: state, parent, group); false when the pid is gone.
bool readStat (pid_t pid, char& state, pid_t& group)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;
    if (! std::getline (in, text))
        return false;
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return false;
    long parent = 0, pgrp = 0;
    if (std::sscanf (text.c_str() + close + 1, " %c %ld %ld", &state, &parent, &pgrp) != 3)
        return false;
    group = (pid_t) pgrp;
    return true;
}

bool runsInGroup (pid_t pid, pid_t group)
{
    char state = 0;
    pid_t pgrp = -1;
    // A zombie has ended (init reaps it); 'X' is one being reaped.
    return readStat (pid, state, pgrp) && pgrp == group && state != 'Z' && state != 'X';
}

juce::String commandLine (pid_t pid)
{
    std::ifstream in ("/proc/" + std::to_string (pid) + "/cmdline", std::ios::binary);
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    for (auto& c : text)
        if (c == 0)
            c = ' ';
    return juce::String (text).trim();
}

// The processes of the group that still run. Each is opened as a pidfd and checked again after that, so a
// number that another process took meanwhile is never taken for a member.
std::vector<Member> runningMembers (pid_t group)
{
    std::vector<Member> members;
    auto* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return members;
    while (const auto* entry = ::readdir (proc))
    {
        char* end = nullptr;
        const auto pid = (pid_t) std::strtol (entry->d_name, &end, 10);
        if (pid <= 0 || *end != 0 || ! runsInGroup (pid, group))
            continue;
        const auto handle = (int) ::syscall (SYS_pidfd_open, pid, 0);
        if (handle < 0)
            continue;
        if (runsInGroup (pid, group))
            members.push_back ({ pid, handle });
        else
            ::close (handle);
    }
    ::closedir (proc);
    return members;
}

std::vector<SavedEvent> readEvents (const juce::XmlElement& key)
{
    std::vector<SavedEvent> events;
    for (const auto* e : key.getChildWithTagNameIterator ("E"))
        events.push_back ({ e->getIntAttribute ("n"), e->getIntAttribute ("on") != 0, e->getDoubleAttribute ("w") });
    return events;
}
} // namespace

const std::vector<SavedEvent>* SavedState::clip (int key, int layer) const
{
    const auto l = layers.find (layer);
    if (l == layers.end())
        return nullptr;
    const auto k = l->second.find (key);
    return k == l->second.end() ? nullptr : &k->second;
}

std::vector<int> SavedState::strikes (int key, int layer) const
{
    std::vector<int> notes;
    if (const auto* events = clip (key, layer))
        for (const auto& e : *events)
            if (e.noteOn)
                notes.push_back (e.note);
    return notes;
}

SavedState SavedState::fromHostState (const juce::String& base64)
{
    SavedState result;

    // The host's state: JUCE's binary XML wrapping ("VST3PluginState"), whose "IComponent" element holds
    // the plug-in component's own bytes in JUCE's base64.
    juce::MemoryOutputStream hostBytes;
    if (! juce::Base64::convertFromBase64 (hostBytes, base64))
        return result;
    const auto host = juce::AudioProcessor::getXmlFromBinary (hostBytes.getData(), (int) hostBytes.getDataSize());
    const auto* component = host != nullptr ? host->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock chunk;
    if (component == nullptr || ! chunk.fromBase64Encoding (component->getAllSubText()))
        return result;
    return fromChunk (chunk);
}

SavedState SavedState::fromChunk (const juce::MemoryBlock& chunk)
{
    SavedState result;
    result.chunk = chunk;

    // The plug-in's bytes: "VC2!", the text's length (32-bit little-endian), the XML text.
    constexpr int headerBytes = 8;
    if (result.chunk.getSize() <= headerBytes || std::memcmp (result.chunk.getData(), "VC2!", 4) != 0)
        return result;
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (result.chunk.getData(), 4));
    if (length > result.chunk.getSize() - headerBytes)
        return result;
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (result.chunk.getData()) + headerBytes, (int) length);
    const auto root = juce::XmlDocument::parse (text);
    if (root == nullptr || ! root->hasTagName ("VexilloState"))
        return result;

    const char* const layerTags[] = { "Keys", "KeysUpper1", "KeysUpper2" };
    for (int layer = 0; layer < 3; ++layer)
        if (const auto* keys = root->getChildByName (layerTags[layer]))
            for (const auto* key : keys->getChildWithTagNameIterator ("Key"))
                result.layers[layer][key->getIntAttribute ("key")] = readEvents (*key);

    result.presetName = root->getStringAttribute ("presetName");
    result.valid = true;
    return result;
}

ServedHost::~ServedHost()
{
    // A polite end first, so the plug-in's windows close as a host closes them; a host that does not end
    // is killed by finish, and the child's own holder kills and reaps whatever is left.
    if (child.isLive())
        finish (quitLimitMs);
    if (toHost >= 0)
        ::close (toHost);
    if (fromHost >= 0)
        ::close (fromHost);
    stderrFile.deleteFile();
}

bool ServedHost::finish (int limitMs)
{
    if (! child.isLive())
        return false;

    const bool answered = ! request ("quit", limitMs).startsWith ("ERR");
    if (toHost >= 0)
        ::close (toHost);
    toHost = -1;
    if (! child.waitFor (limitMs))
    {
        error << " (the host did not end)";
        child.killAndReap();
        endLeftovers (limitMs);
        return false;
    }
    if (! child.exitedCleanly())
        error << " (the host ended with status " << *child.waitStatus() << ")";
    const bool nothingLeft = endLeftovers (limitMs);
    return answered && child.exitedCleanly() && nothingLeft;
}

bool ServedHost::endLeftovers (int limitMs)
{
    if (group <= 0 || child.isLive())
        return true;

    // The host is reaped: every process it started and did not reap belongs to init by now, and is still
    // in the host's process group, whose number no other process can be given while the group has a member.
    // A helper may be on its way out (its program ending after the host did): each is waited for until it
    // ends or the limit passes, and whatever still runs then is killed. What a member started meanwhile is
    // in the group too, so the group is looked at again until it is empty or the limit has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (limitMs);
    juce::StringArray killed;
    for (bool allEnded = true; allEnded;)
    {
        const auto members = runningMembers (group);
        if (members.empty())
            break;

        std::vector<pollfd> handles;
        for (const auto& m : members)
            handles.push_back ({ m.handle, POLLIN, 0 }); // readable once the process has ended
        allEnded = false;
        while (! allEnded)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            if (::poll (handles.data(), handles.size(), (int) left) < 0 && errno != EINTR)
                break;
            allEnded = true;
            for (auto& h : handles)
            {
                if (h.fd >= 0 && h.revents != 0)
                    h.fd = -1; // ended: poll skips it from now on
                allEnded = allEnded && h.fd < 0;
            }
        }

        for (size_t i = 0; i < members.size(); ++i)
        {
            if (handles[i].fd >= 0)
            {
                // Named now, not when listed: a member listed between its fork and its exec still showed
                // its parent's command line (or none), which names the wrong program. It still runs, so
                // its pid is still its own.
                const auto command = commandLine (members[i].pid);
                ::syscall (SYS_pidfd_send_signal, members[i].handle, SIGKILL, nullptr, 0);
                killed.add (juce::String (members[i].pid) + " \"" + command + "\"");
            }
            ::close (members[i].handle);
        }
    }
    group = -1;

    if (killed.isEmpty())
        return true;
    error << " (the host left behind " << killed.size() << " process(es) still running " << limitMs
          << " ms after it ended, now killed: " << killed.joinIntoString ("; ") << ")";
    return false;
}

bool ServedHost::start (const juce::File& hostBinary, const juce::File& bundle, const juce::File& home, int limitMs)
{
    int in[2], out[2];
    if (pipe (in) != 0 || pipe (out) != 0)
    {
        error = "no pipes";
        return false;
    }

    stderrFile = juce::File::createTempFile (".vexillo-host.err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, stderrFile.getFullPathName().toRawUTF8(),
                                      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose (&actions, in[1]);
    posix_spawn_file_actions_addclose (&actions, out[0]);

    const std::string binary = hostBinary.getFullPathName().toStdString();
    const std::string bundlePath = bundle.getFullPathName().toStdString();
    const std::string homePath = home.getFullPathName().toStdString();
    const char* argv[] = { binary.c_str(), "--serve", bundlePath.c_str(), "--home", homePath.c_str(), nullptr };
    // The host leads a process group of its own, which whatever it starts joins: what is left of the group
    // once the host is reaped is what it left behind (see endLeftovers).
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup (&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn (&pid, binary.c_str(), &actions, &attributes, const_cast<char**> (argv), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (in[0]);
    ::close (out[1]);
    toHost = in[1];
    fromHost = out[0];
    fcntl (toHost, F_SETFD, FD_CLOEXEC);
    fcntl (fromHost, F_SETFD, FD_CLOEXEC);

    if (spawned != 0)
    {
        error = "could not start " + hostBinary.getFullPathName() + ": " + juce::String (std::strerror (spawned));
        return false;
    }
    child = StartedChild (pid);
    started = pid;
    group = pid;

    juce::String line;
    while (readLine (line, limitMs))
        if (line == "READY")
            return true;
    error << " (no READY from the host)";
    return false;
}

bool ServedHost::readLine (juce::String& line, int limitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    for (;;)
    {
        if (const auto newline = pending.find ('\n'); newline != std::string::npos)
        {
            line = juce::String::fromUTF8 (pending.data(), (int) newline);
            pending.erase (0, newline + 1);
            return true;
        }

        const auto left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
        if (left <= 0)
        {
            error << " (no answer within " << limitMs << " ms)";
            return false;
        }
        pollfd p { fromHost, POLLIN, 0 };
        const int ready = poll (&p, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[65536];
        const auto n = ::read (fromHost, buffer, sizeof (buffer));
        if (n <= 0)
        {
            error << " (the host ended)";
            return false;
        }
        pending.append (buffer, (size_t) n);
    }
}

juce::String ServedHost::request (const juce::String& command, int limitMs)
{
    if (! child.isLive() || toHost < 0)
        return "ERR no host";

    const auto text = command.toStdString() + "\n";
    const auto signalBefore = signal (SIGPIPE, SIG_IGN);
    const bool written = ::write (toHost, text.data(), text.size()) == (ssize_t) text.size();
    signal (SIGPIPE, signalBefore);
    juce::String line;
    if (! written || ! readLine (line, limitMs))
    {
        error << " [" << command.substring (0, 40) << "]";
        return "ERR no answer";
    }
    if (line == "OK")
        return {};
    if (line.startsWith ("OK "))
        return line.substring (3);
    error << " [" << command.substring (0, 40) << ": " << line << "]";
    return line.startsWith ("ERR") ? line : "ERR " + line;
}

std::vector<HostMidi> ServedHost::takeOutput (int instance)
{
    std::vector<HostMidi> messages;
    auto words = juce::StringArray::fromTokens (request ("out " + juce::String (instance)), " ", "");
    words.removeEmptyStrings();
    if (words.size() > 0 && words[0] == "ERR")
        return messages;
    for (const auto& word : words)
    {
        juce::MemoryBlock bytes;
        bytes.loadFromHexString (word.fromFirstOccurrenceOf (":", false, false));
        const auto* b = static_cast<const juce::uint8*> (bytes.getData());
        HostMidi m;
        m.sample = word.upToFirstOccurrenceOf (":", false, false).getLargeIntValue();
        m.status = bytes.getSize() > 0 ? b[0] : 0;
        m.data1 = bytes.getSize() > 1 ? b[1] : 0;
        m.data2 = bytes.getSize() > 2 ? b[2] : 0;
        messages.push_back (m);
    }
    return messages;
}

SavedState ServedHost::state (int instance)
{
    const auto answer = request ("state " + juce::String (instance));
    return answer.startsWith ("ERR") ? SavedState() : SavedState::fromHostState (answer);
}

juce::String ServedHost::errorOutput() const
{
    return stderrFile.existsAsFile() ? stderrFile.loadFileAsString() : juce::String();
}
} // namespace vexillo::test
