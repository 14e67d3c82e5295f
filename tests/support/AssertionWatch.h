#pragma once

#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

namespace vexillo::test
{
// Collects JUCE's assertion messages while it lives, so that a test can fail on them. In a debug build a
// failed jassert only prints "JUCE Assertion failure in <file>:<line>" through Logger::outputDebugString,
// which writes to std::cerr on Linux; this watch stands between std::cerr and its buffer, passes every
// character on unchanged and keeps the lines that report an assertion. Any thread may write meanwhile.
// (A release build compiles jasserts out: nothing is reported there.)
class AssertionWatch final : private std::streambuf
{
public:
    AssertionWatch() : previous (std::cerr.rdbuf (this)) {}
    ~AssertionWatch() override { std::cerr.rdbuf (previous); }

    std::vector<std::string> assertions() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return found;
    }

private:
    int_type overflow (int_type c) override
    {
        if (traits_type::eq_int_type (c, traits_type::eof()))
            return traits_type::not_eof (c);
        const std::lock_guard<std::mutex> lock (mutex);
        take (traits_type::to_char_type (c));
        return c;
    }

    std::streamsize xsputn (const char* s, std::streamsize n) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (std::streamsize i = 0; i < n; ++i)
            take (s[i]);
        return n;
    }

    int sync() override { return previous->pubsync(); }

    void take (char c)
    {
        previous->sputc (c);
        if (c != '\n')
        {
            line += c;
            return;
        }
        if (line.find ("JUCE Assertion failure") != std::string::npos)
            found.push_back (line);
        line.clear();
    }

    std::streambuf* previous;
    mutable std::mutex mutex;
    std::string line;
    std::vector<std::string> found;
};
} // namespace vexillo::test
