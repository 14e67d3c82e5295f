#include "platform/SelectionTransfers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The bookkeeping of our text's incremental transfers to other programs, fed the events X would deliver, in
// the order the server sends them. A text of ten bytes in chunks of four; the reader's window 100 and its
// property 7 (a second property 8 where two transfers share the window). What is written is logged as the
// chunks' bytes, "|" after each, the empty end chunk as "end".
namespace
{
using vexillo::platform::SelectionTransfers;

constexpr unsigned long window = 100, otherWindow = 200, property = 7, otherProperty = 8;

struct Step
{
    enum Kind
    {
        request,       // a request answered with INCR: a transfer starts (value: the serial of our first request)
        ourWriteSeen,  // the new value of a write of ours comes back
        deleted,       // the reader deleted the property
        destroyed,     // DestroyNotify of the window
        requestFailed, // BadWindow on our request with this serial
        answeredWhole, // a request of the pair answered at once (TARGETS)
        clock          // the stale check at this time (ms)
    } kind;
    unsigned long property = ::property;
    long long value = 0;
    unsigned long window = ::window;
};

struct Case
{
    const char* what;
    std::vector<Step> steps;
    const char* written;
    size_t runningAtTheEnd;
    std::vector<unsigned long> released; // windows no longer watched, not gone
};

std::string run (const std::vector<Step>& steps, SelectionTransfers& transfers,
                 std::vector<unsigned long>& released)
{
    static const std::string bytes = "0123456789";
    const auto text = std::make_shared<const std::string_view> (bytes);
    std::string log;
    long long now = 0;
    for (const auto& step : steps)
    {
        switch (step.kind)
        {
            case Step::request:
                transfers.start (step.window, step.property, 31, text, (unsigned long) step.value, now);
                break;
            case Step::ourWriteSeen:
            case Step::deleted:
                if (const auto chunk = transfers.changed (step.window, step.property, step.kind == Step::deleted, now))
                {
                    EXPECT_EQ (chunk->type, 31u);
                    EXPECT_EQ (chunk->window, step.window);
                    if (step.property != property)
                        log += std::to_string (step.property) + ":";
                    log += chunk->bytes == 0 ? std::string ("end") : std::string (chunk->data, chunk->bytes);
                    log += "|";
                }
                break;
            case Step::destroyed: transfers.windowGone (step.window); break;
            case Step::requestFailed: transfers.windowGone (step.window, (unsigned long) step.value); break;
            case Step::answeredWhole: transfers.answeredWhole (step.window, step.property); break;
            case Step::clock:
                now = step.value;
                transfers.dropStale (now);
                break;
        }
        for (const auto w : transfers.takeReleased())
            released.push_back (w);
    }
    return log;
}
} // namespace

TEST (SelectionTransfers, EveryReaderOfAPairGetsTheWholeTextFromTheFirstByteOrNothing)
{
    using S = Step;
    const S seen { S::ourWriteSeen }, del { S::deleted };
    const Case cases[] = {
        { "one reader, start to end", { { S::request, property, 1 }, seen, del, seen, del, seen, del, seen, del },
          "0123|4567|89|end|", 0, { window } },
        { "the reader's window destroyed mid-transfer, a new reader with the same window id and property",
          { { S::request, property, 1 }, seen, del, seen, del, { S::destroyed }, { S::request, property, 9 }, seen, del,
            seen, del, seen, del, seen, del },
          "0123|4567|0123|4567|89|end|", 0, { window } },
        { "a new request of the pair mid-transfer (the reader gone unnoticed, or asking again)",
          { { S::request, property, 1 }, seen, del, seen, del, seen, { S::request, property, 9 }, seen, del, seen, del,
            seen, del, seen, del },
          "0123|4567|0123|4567|89|end|", 0, { window } },
        { "the new request arrives before our last chunk's write comes back, and the reader deletes that chunk",
          { { S::request, property, 1 }, seen, del, { S::request, property, 9 }, seen, del, seen, del, seen, del },
          "0123|0123|4567|", 1, {} },
        { "a deletion before our INCR comes back removed an earlier value",
          { { S::request, property, 1 }, del, seen, del }, "0123|", 1, {} },
        { "the reader deletes twice: the second deletion finds our next chunk not yet back",
          { { S::request, property, 1 }, seen, del, del, seen, del }, "0123|4567|", 1, {} },
        { "a request of ours on the window failed: the window is gone",
          { { S::request, property, 5 }, seen, del, { S::requestFailed, property, 6 }, seen, del }, "0123|", 0, {} },
        { "a failure of a request made before the transfer started is an earlier window's of the same id",
          { { S::request, property, 5 }, { S::requestFailed, property, 4 }, seen, del, seen, del }, "0123|4567|", 1, {} },
        // The reader went before our answer: our requests on its window from serial 5 on fail. The next program
        // to connect gets the same window id and asks on the same property before we learn of the failure.
        { "a reader gone before our answer, its failure learnt after a new reader of the pair asked",
          { { S::request, property, 5 }, { S::request, property, 9 }, { S::requestFailed, property, 6 }, seen, del,
            seen, del, seen, del, seen, del },
          "0123|4567|89|end|", 0, { window } },
        { "the same, the failure learnt after the new reader's INCR came back",
          { { S::request, property, 5 }, { S::request, property, 9 }, seen, { S::requestFailed, property, 6 }, del,
            seen, del, seen, del, seen, del },
          "0123|4567|89|end|", 0, { window } },
        { "the same, the new reader asking again before its INCR came back",
          { { S::request, property, 5 }, { S::request, property, 9 }, { S::request, property, 13 },
            { S::requestFailed, property, 6 }, seen, del, seen, del, seen, del, seen, del, seen, del },
          "0123|4567|89|end|", 0, { window } },
        { "a request answered whole ends the pair's transfer",
          { { S::request, property, 1 }, seen, del, { S::answeredWhole }, seen, del }, "0123|", 0, { window } },
        { "two transfers on one window go their own ways and end with the window",
          { { S::request, property, 1 }, { S::request, otherProperty, 2 }, seen, { S::ourWriteSeen, otherProperty },
            { S::deleted, otherProperty }, del, { S::ourWriteSeen, otherProperty }, { S::deleted, otherProperty },
            { S::destroyed }, seen, del },
          "8:0123|0123|8:4567|", 0, {} },
        { "another window's end leaves this one's transfer",
          { { S::request, property, 1 }, { S::request, property, 2, otherWindow }, { S::destroyed, property, 0, otherWindow },
            seen, del, seen, del },
          "0123|4567|", 1, {} },
        { "a transfer that has not moved for the stale time ends; one that moved stays",
          { { S::request, property, 1 }, { S::request, otherProperty, 2 }, seen, { S::clock, property, 9000 }, del,
            { S::clock, property, 10500 }, seen, del, { S::ourWriteSeen, otherProperty }, { S::deleted, otherProperty } },
          "0123|4567|", 1, {} },
        { "the reader's events after the end do nothing",
          { { S::request, property, 1 }, seen, del, seen, del, seen, del, seen, del, seen, del, del }, "0123|4567|89|end|", 0,
          { window } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SelectionTransfers transfers (4);
        std::vector<unsigned long> released;
        EXPECT_EQ (run (c.steps, transfers, released), c.written);
        EXPECT_EQ (transfers.size(), c.runningAtTheEnd);
        EXPECT_EQ (released, c.released);
    }
}
