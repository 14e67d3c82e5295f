#include "processor/HumanisedOrder.h"

#include "processor/Quantiser.h"
#include "processor/ReservedStorage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace
{
constexpr std::uint32_t noLink = std::numeric_limits<std::uint32_t>::max();
// A run's next position is packed into 31 bits (HumanisedOrder::Entry).
constexpr std::size_t maxEvents = std::size_t { 1 } << 31;
constexpr std::size_t keyCount = 16 * 128; // channels and pitches
constexpr std::size_t pitchCount = 128;
constexpr double noTimeMs = std::numeric_limits<double>::infinity();

// As vexillo::truncateEvents: a note-on this close after the end still counts as inside.
constexpr double insideToleranceMs = 1e-6;
// A cut that keeps the clip's first note-on by at least this much keeps it whatever the rounding of the
// sorted waits' running sum: a restart never finds an empty cycle (it would keep the cycle before).
constexpr double anchorInsideCutMs = 1e-3;

bool isCounted (const ClipEvent& e) noexcept
{
    return e.channel >= 1 && e.channel <= 16 && e.note >= 0 && e.note < 128;
}

std::size_t countIndex (const ClipEvent& e) noexcept
{
    return (std::size_t) ((e.channel - 1) * 128 + e.note);
}

bool beforeInOrder (const HumanisePlan::Item& x, const HumanisePlan::Item& y) noexcept
{
    if (x.earliestMs != y.earliestMs)
        return x.earliestMs < y.earliestMs;
    if (x.noteOn != y.noteOn)
        return y.noteOn;
    return x.index < y.index;
}

// The earliest time a note-on can take whatever the seed: the jitter's least value, through the same
// arithmetic as its final time (every step of it is monotonic, so no rounding puts the final time below it).
double earliestOfOnset (const HumanisePlan& plan, std::uint32_t i, double s) noexcept
{
    using Kind = HumanisePlan::Kind;
    using namespace vexillo::humanising;
    switch (plan.kind[i])
    {
        case Kind::single: return std::max (plan.pushedMs[i] + (0.0 - 1.0) * -s * singleJitterMs, 0.0);
        case Kind::chord: return chordTime (plan.pushedMs[i], 0.0, 1.0, s);
        case Kind::fixed:
        case Kind::movedOff: break;
    }
    return plan.absoluteMs[i];
}

// Any event's: a note-off that moves moves by its note-on's shift.
double earliestOf (const HumanisePlan& plan, std::uint32_t i, double s) noexcept
{
    if (plan.kind[i] != HumanisePlan::Kind::movedOff)
        return earliestOfOnset (plan, i, s);
    const auto l = plan.link[i];
    return earliestOfOnset (plan, l, s) - plan.absoluteMs[l] + plan.absoluteMs[i];
}

// Per order position from the end down: the end of the run of note-offs that do not move at one time, and
// of the note-ons of one final time whatever the seed (HumanisePlan::offRunEnd, sameTimeRunEnd). Below
// `changedFrom`, where the order and the value after are as before, a position whose value is unchanged
// ends the walk: every one below it is unchanged too.
bool markRuns (HumanisePlan& plan, std::size_t changedFrom, std::size_t& budget)
{
    using Kind = HumanisePlan::Kind;
    const auto n = plan.order.size();
    plan.offRunEnd.resize (n);
    plan.sameTimeRunEnd.resize (n);

    auto offRunEndAt = [&plan, n] (std::size_t i)
    {
        const auto& item = plan.order[i];
        const bool still = ! item.noteOn && plan.kind[item.index] == Kind::fixed;
        const bool joins = still && i + 1 < n && plan.offRunEnd[i + 1] > i + 1 && plan.order[i + 1].earliestMs == item.earliestMs;
        return (std::uint32_t) (joins ? plan.offRunEnd[i + 1] : still ? i + 1 : i);
    };
    // Note-ons whose final times are the same for every seed: the same function of the same inputs (a
    // single note's pushed time and note key; a chord member's pushed time, unit key and chord). Next to
    // each other in the order (one earliest time), by index, as the heap gives them out.
    auto sameFinal = [&plan] (const HumanisePlan::Item& x, const HumanisePlan::Item& y)
    {
        const auto i = x.index, j = y.index;
        const auto k = plan.kind[i];
        return x.noteOn && y.noteOn && x.earliestMs == y.earliestMs && k == plan.kind[j]
               && (k == Kind::single || k == Kind::chord) && plan.pushedMs[i] == plan.pushedMs[j]
               && plan.jitterKey[i] == plan.jitterKey[j] && (k == Kind::single || plan.link[i] == plan.link[j]);
    };
    auto sameTimeRunEndAt = [&plan, n, &sameFinal] (std::size_t i)
    {
        return (std::uint32_t) (i + 1 < n && sameFinal (plan.order[i], plan.order[i + 1]) ? plan.sameTimeRunEnd[i + 1] : i + 1);
    };

    // Only a cut reads the note-offs' runs (HumanisedOrder::skipDroppedOffs): without one they stay 0, so that
    // a take's closing note-offs, one run at one time, are not marked again each time the run grows.
    for (auto i = plan.cutMs > 0.0 ? n : 0; i-- > 0;)
    {
        const auto value = offRunEndAt (i);
        if (i < changedFrom && value == plan.offRunEnd[i])
            break;
        if (budget-- == 0)
            return false;
        plan.offRunEnd[i] = value;
    }
    for (auto i = n; i-- > 0;)
    {
        const auto value = sameTimeRunEndAt (i);
        if (i < changedFrom && value == plan.sameTimeRunEnd[i])
            break;
        if (budget-- == 0)
            return false;
        plan.sameTimeRunEnd[i] = value;
    }
    return true;
}

// The pitch tables of no note-on (HumanisePlan::pitchEarliestMs, pitchLatestMs); false when they are not
// there to fill (a plan made without them, which then cannot be extended).
bool clearPitchBounds (HumanisePlan& plan) noexcept
{
    if (plan.pitchEarliestMs.size() != pitchCount || plan.pitchLatestMs.size() != pitchCount)
        return false;
    std::fill (plan.pitchEarliestMs.begin(), plan.pitchEarliestMs.end(), noTimeMs);
    std::fill (plan.pitchLatestMs.begin(), plan.pitchLatestMs.end(), noTimeMs);
    return true;
}

// Adds note-on i (its kind, pushed time and the anchor already planned) to its pitch's bounds.
void addPitchBounds (HumanisePlan& plan, const ClipEvent& e, std::uint32_t i, double s) noexcept
{
    double earliest = plan.absoluteMs[i], latest = earliest;
    if (i != plan.firstOnset)
    {
        const double reach = -s * vexillo::humanising::singleJitterMs;
        earliest = std::max (plan.pushedMs[i] - reach, 0.0);
        latest = std::max (plan.pushedMs[i] + reach, 0.0);
    }
    auto& least = plan.pitchEarliestMs[(std::size_t) e.note];
    auto& leastLatest = plan.pitchLatestMs[(std::size_t) e.note];
    least = std::min (least, earliest);
    leastLatest = std::min (leastLatest, latest);
}

// Whether a plan whose every part is made serves: when a cut, if any, keeps its first note-on (a cut that
// keeps the clip's first note-on by at least anchorInsideCutMs keeps it whatever the rounding of the
// sorted waits' running sum: a restart never finds an empty cycle).
bool cutKeepsAnchor (const HumanisePlan& plan) noexcept
{
    const bool noOnset = plan.firstOnset == noLink;
    return ! (plan.cutMs > 0.0 && (noOnset || ! (plan.absoluteMs[plan.firstOnset] < plan.cutMs - anchorInsideCutMs)));
}
} // namespace

namespace vexillo
{
void makeHumanisePlan (const std::vector<ClipEvent>& source, double gridMs, int amountPercent, double cutMs,
                       HumanisePlan& plan)
{
    using namespace humanising;
    using Kind = HumanisePlan::Kind;

    const auto n = source.size();
    plan.gridMs = gridMs;
    plan.amount = amountPercent;
    plan.cutMs = cutMs;
    plan.events = n;
    plan.catchUpTo = 0;
    plan.onsetsToCome = false;
    plan.usable = false;
    plan.extendable = false;
    plan.firstOnset = plan.lastUnitFirst = noLink;
    plan.absoluteMs.assign (n, 0.0);
    plan.pushedMs.assign (n, 0.0);
    plan.jitterKey.assign (n, 0);
    plan.link.assign (n, noLink);
    plan.kind.assign (n, Kind::fixed);
    plan.order.clear();
    plan.groups.clear();
    plan.chordMembers.clear();
    plan.pitchEarliestMs.assign (pitchCount, noTimeMs);
    plan.pitchLatestMs.assign (pitchCount, noTimeMs);

    const double s = strengthOf (amountPercent);
    if (n < 2 || n >= maxEvents || ! (gridMs > 0.0) || ! (s < 0.0))
        return;
    if (! std::all_of (source.begin(), source.end(), isCounted))
        return;

    // As quantiseSequenceEvents: absolute times, the note-ons in order, each one's release.
    double t = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        plan.absoluteMs[i] = t += source[i].waitMs;
    if (! std::isfinite (t) || ! std::all_of (plan.absoluteMs.begin(), plan.absoluteMs.end(), [] (double a) { return std::isfinite (a); }))
        return;

    std::vector<std::uint32_t> onsets;
    for (std::uint32_t i = 0; i < n; ++i)
        if (source[i].noteOn)
            onsets.push_back (i);

    std::vector<std::uint32_t> release (n, noLink);
    std::array<std::uint32_t, 16 * 128> nextOff;
    nextOff.fill (noLink);
    for (auto i = n; i-- > 0;)
    {
        auto& next = nextOff[countIndex (source[i])];
        if (source[i].noteOn)
            release[i] = next;
        else
            next = (std::uint32_t) i;
    }

    // As quantiseOnsets: the first note-on is the anchor; onsets within the chord window of a group's
    // first are a chord.
    const auto& a = plan.absoluteMs;
    std::vector<double> earliest (n, 0.0);
    for (std::size_t j = 0; j < onsets.size();)
    {
        plan.lastUnitFirst = onsets[j];
        std::size_t last = j;
        while (last + 1 < onsets.size() && a[onsets[last + 1]] - a[onsets[j]] <= chordWindowMs)
            ++last;

        if (last == j)
        {
            const auto l = onsets[j];
            if (j != 0)
            {
                plan.kind[l] = Kind::single;
                plan.pushedMs[l] = pushedTime (a[l], gridMs, s);
                plan.jitterKey[l] = noteKey (a[l], source[l].note, source[l].channel);
            }
            ++j;
            continue;
        }

        HumanisePlan::Group group;
        group.first = (std::uint32_t) plan.chordMembers.size();
        group.anchorFirst = j == 0;
        for (auto m = j; m <= last; ++m)
        {
            const auto l = onsets[m];
            plan.chordMembers.push_back (l);
            plan.jitterKey[l] = chordKey (noteKey (a[l], source[l].note, source[l].channel));
            if (group.anchorFirst && m == j)
                continue;
            plan.kind[l] = Kind::chord;
            plan.pushedMs[l] = pushedTime (a[l], gridMs, s);
            plan.link[l] = (std::uint32_t) plan.groups.size();
        }
        group.end = (std::uint32_t) plan.chordMembers.size();
        plan.groups.push_back (group);
        j = last + 1;
    }

    // Each note-off moves with the last note-on whose release it is.
    for (const auto l : onsets)
        if (const auto k = release[l]; k != noLink)
        {
            plan.link[k] = l;
            plan.kind[k] = Kind::movedOff;
        }
    for (std::uint32_t i = 0; i < n; ++i)
        earliest[i] = earliestOf (plan, i, s);

    plan.order.resize (n);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        if (! std::isfinite (earliest[i]))
            return;
        plan.order[i] = { earliest[i], i, source[i].noteOn };
    }
    std::sort (plan.order.begin(), plan.order.end(), beforeInOrder);
    auto unbounded = std::numeric_limits<std::size_t>::max();
    markRuns (plan, 0, unbounded);

    // The note-ons still open at the end, for a plan extended by later events.
    plan.openOnset.assign (keyCount, noLink);
    for (std::uint32_t i = 0; i < n; ++i)
        plan.openOnset[countIndex (source[i])] = source[i].noteOn ? i : noLink;
    if (! onsets.empty())
        plan.firstOnset = onsets.front();
    for (const auto l : onsets)
        addPitchBounds (plan, source[l], l, s);
    plan.extendable = true;
    plan.usable = cutKeepsAnchor (plan);
    if (plan.usable)
        plan.run.reserveFor (plan, true);
}

namespace
{
// The extension within the room its caller gave: false when that room is short or the work would pass
// budget (one step an event appended, read again, or moved in the order). The plan is then no plan of any
// clip (neither usable nor extendable) until it is made again.
bool extendWithin (const std::vector<ClipEvent>& source, std::size_t until, HumanisePlan& plan, HumanisePlanScratch& scratch,
                   std::size_t budget) noexcept
{
    using namespace humanising;
    using Kind = HumanisePlan::Kind;

    const auto from = plan.events;
    const auto n = std::min (until, source.size());
    const auto added = n - from;
    const double s = strengthOf (plan.amount);
    if (! plan.extendable || n < from || n >= maxEvents || plan.openOnset.size() != keyCount
        || plan.pitchEarliestMs.size() != pitchCount || plan.pitchLatestMs.size() != pitchCount
        || ! std::all_of (source.begin() + (std::ptrdiff_t) from, source.begin() + (std::ptrdiff_t) n, isCounted))
        return false;
    if (n == from)
        return true;
    if (! plan.hasRoomFor (n, added) || ! scratch.hasRoomFor (added) || budget < added)
        return false;
    budget -= added;

    plan.usable = false;
    plan.extendable = false;
    plan.events = n;
    double t = from > 0 ? plan.absoluteMs[from - 1] : 0.0;
    plan.absoluteMs.resize (n);
    for (auto i = from; i < n; ++i)
        plan.absoluteMs[i] = t += source[i].waitMs;
    if (! std::isfinite (t) || ! std::all_of (plan.absoluteMs.begin() + (std::ptrdiff_t) from, plan.absoluteMs.end(), [] (double x) { return std::isfinite (x); }))
        return false;
    plan.pushedMs.resize (n, 0.0);
    plan.jitterKey.resize (n, 0);
    plan.link.resize (n, noLink);
    plan.kind.resize (n, Kind::fixed);
    const auto& a = plan.absoluteMs;

    // Events planned before whose earliest times change: a single note that new note-ons make a chord,
    // and the note-off that moves with it. Their items leave the order and come back with the new ones.
    auto& items = scratch.items;
    auto& leaving = scratch.leaving;
    auto& onsets = scratch.onsets;
    items.clear();
    leaving.clear();
    onsets.clear();
    auto changes = [&] (std::uint32_t i)
    {
        leaving.push_back ({ earliestOf (plan, i, s), i, source[i].noteOn });
        items.push_back ({ 0.0, i, source[i].noteOn });
    };

    for (auto i = (std::uint32_t) from; i < n; ++i)
        if (source[i].noteOn)
            onsets.push_back (i);

    // As makeHumanisePlan's units: new note-ons within the chord window of the last unit's first join it.
    auto member = [&] (std::uint32_t l, bool counts)
    {
        plan.chordMembers.push_back (l);
        plan.jitterKey[l] = chordKey (noteKey (a[l], source[l].note, source[l].channel));
        if (! counts)
            return;
        plan.kind[l] = Kind::chord;
        plan.pushedMs[l] = pushedTime (a[l], plan.gridMs, s);
        plan.link[l] = (std::uint32_t) plan.groups.size() - 1;
    };
    std::size_t j = 0;
    if (const auto u = plan.lastUnitFirst; u != noLink)
    {
        while (j < onsets.size() && a[onsets[j]] - a[u] <= chordWindowMs)
            ++j;
        const bool chord = ! plan.groups.empty() && plan.chordMembers[plan.groups.back().first] == u;
        if (j > 0 && ! chord)
        {
            // The single note becomes the first member of a chord: its note-off, if any, is the first of its
            // channel and pitch after it (nothing but note-offs follows the last note-on planned).
            const bool anchor = u == plan.firstOnset;
            std::uint32_t off = noLink;
            for (auto k = u + 1; k < from && off == noLink; ++k)
            {
                if (budget-- == 0)
                    return false;
                if (countIndex (source[k]) == countIndex (source[u]))
                    off = k;
            }
            if (! anchor)
            {
                changes (u);
                if (off != noLink && plan.kind[off] == Kind::movedOff && plan.link[off] == u)
                    changes (off);
            }
            HumanisePlan::Group group;
            group.first = (std::uint32_t) plan.chordMembers.size();
            group.anchorFirst = anchor;
            plan.groups.push_back (group);
            member (u, ! anchor);
        }
        for (std::size_t m = 0; m < j; ++m)
            member (onsets[m], true);
        if (j > 0)
            plan.groups.back().end = (std::uint32_t) plan.chordMembers.size();
    }
    if (plan.firstOnset == noLink && ! onsets.empty())
        plan.firstOnset = onsets.front();
    while (j < onsets.size())
    {
        plan.lastUnitFirst = onsets[j];
        std::size_t last = j;
        while (last + 1 < onsets.size() && a[onsets[last + 1]] - a[onsets[j]] <= chordWindowMs)
            ++last;
        const bool anchor = onsets[j] == plan.firstOnset;
        if (last == j)
        {
            const auto l = onsets[j];
            if (! anchor)
            {
                plan.kind[l] = Kind::single;
                plan.pushedMs[l] = pushedTime (a[l], plan.gridMs, s);
                plan.jitterKey[l] = noteKey (a[l], source[l].note, source[l].channel);
            }
            ++j;
            continue;
        }
        HumanisePlan::Group group;
        group.first = (std::uint32_t) plan.chordMembers.size();
        group.anchorFirst = anchor;
        plan.groups.push_back (group);
        for (auto m = j; m <= last; ++m)
            member (onsets[m], ! (anchor && m == j));
        plan.groups.back().end = (std::uint32_t) plan.chordMembers.size();
        j = last + 1;
    }

    // Each new note-off moves with the last note-on of its channel and pitch before it, if none ended since.
    for (auto i = (std::uint32_t) from; i < n; ++i)
    {
        auto& open = plan.openOnset[countIndex (source[i])];
        if (source[i].noteOn)
        {
            open = i;
            continue;
        }
        if (open != noLink)
        {
            plan.link[i] = open;
            plan.kind[i] = Kind::movedOff;
        }
        open = noLink;
    }

    for (auto i = (std::uint32_t) from; i < n; ++i)
        items.push_back ({ 0.0, i, source[i].noteOn });
    for (auto& item : items)
    {
        item.earliestMs = earliestOf (plan, item.index, s);
        if (! std::isfinite (item.earliestMs))
            return false;
    }

    // The order: the items leaving taken out, the new ones merged in from the first place they reach,
    // from the back (the order's room holds them all).
    auto& order = plan.order;
    auto changedFrom = order.size();
    for (const auto& item : leaving)
    {
        const auto at = std::lower_bound (order.begin(), order.end(), item, beforeInOrder);
        if (at == order.end() || at->index != item.index)
            return false; // not the plan of these events
        const auto position = (std::size_t) (at - order.begin());
        if (budget < order.size() - position)
            return false;
        budget -= order.size() - position;
        changedFrom = std::min (changedFrom, position);
        order.erase (at);
    }
    // The note-offs appended that do not move keep their own times, which rise with their places in the
    // clip: they are in order already (a take's commit appends thousands). The rest (note-ons, note-offs
    // that move, the items leaving) are sorted apart and merged with them from the back.
    auto& rest = scratch.rest;
    rest.clear();
    std::size_t still = 0;
    for (const auto& item : items)
    {
        if (item.index >= from && ! item.noteOn && plan.kind[item.index] == Kind::fixed)
            items[still++] = item;
        else
            rest.push_back (item);
    }
    std::sort (rest.begin(), rest.end(), beforeInOrder);
    for (auto to = items.size(), taken = rest.size(); taken > 0;)
    {
        const bool fromStill = still > 0 && beforeInOrder (rest[taken - 1], items[still - 1]);
        items[--to] = fromStill ? items[--still] : rest[--taken];
    }
    const auto reached = (std::size_t) (std::lower_bound (order.begin(), order.end(), items.front(), beforeInOrder) - order.begin());
    changedFrom = std::min (changedFrom, reached);
    auto planned = order.size();
    if (budget < planned - reached)
        return false;
    budget -= planned - reached;
    order.resize (planned + items.size());
    for (auto to = order.size(), taken = items.size(); taken > 0;)
    {
        const bool fromPlanned = planned > reached && beforeInOrder (items[taken - 1], order[planned - 1]);
        order[--to] = fromPlanned ? order[--planned] : items[--taken];
    }
    if (! markRuns (plan, changedFrom, budget))
        return false;
    for (const auto l : onsets)
        addPitchBounds (plan, source[l], l, s);
    plan.extendable = true;
    plan.usable = n >= 2 && cutKeepsAnchor (plan); // as makeHumanisePlan: one event is no clip to humanise
    return true;
}
} // namespace

void extendHumanisePlan (const std::vector<ClipEvent>& source, HumanisePlan& plan)
{
    // Room for the whole clip, and for the events appended at once.
    const auto n = source.size();
    const auto added = n >= plan.events ? n - plan.events : 0;
    plan.reserve (n, added);
    HumanisePlanScratch scratch;
    scratch.reserve (added);
    if (! extendWithin (source, source.size(), plan, scratch, std::numeric_limits<std::size_t>::max()))
        return makeHumanisePlan (source, plan.gridMs, plan.amount, plan.cutMs, plan);
    if (plan.usable)
        plan.run.reserveFor (plan, true);
}

bool startHumanisePlan (double gridMs, int amountPercent, double cutMs, HumanisePlan& plan) noexcept
{
    plan.gridMs = gridMs;
    plan.amount = amountPercent;
    plan.cutMs = cutMs;
    plan.events = 0;
    plan.catchUpTo = 0;
    plan.onsetsToCome = false;
    plan.usable = plan.extendable = false;
    plan.absoluteMs.clear();
    plan.pushedMs.clear();
    plan.jitterKey.clear();
    plan.link.clear();
    plan.kind.clear();
    plan.order.clear();
    plan.groups.clear();
    plan.chordMembers.clear();
    plan.offRunEnd.clear();
    plan.sameTimeRunEnd.clear();
    plan.firstOnset = plan.lastUnitFirst = noLink;
    if (! clearPitchBounds (plan) || ! (gridMs > 0.0) || ! (humanising::strengthOf (amountPercent) < 0.0)
        || plan.openOnset.size() != keyCount)
        return false;
    std::fill (plan.openOnset.begin(), plan.openOnset.end(), noLink);
    plan.extendable = true;
    return true;
}

int humanisedHoldsNoteOn (const HumanisePlan& plan, int pitch) noexcept
{
    return humanisedHoldsNoteOn (plan, pitch, plan.cutMs);
}

int humanisedHoldsNoteOn (const HumanisePlan& plan, int pitch, double cutMs) noexcept
{
    if (! plan.usable || plan.catchingUp() || pitch < 0 || pitch >= (int) pitchCount
        || plan.pitchEarliestMs.size() != pitchCount || plan.pitchLatestMs.size() != pitchCount)
        return -1;
    const double earliest = plan.pitchEarliestMs[(std::size_t) pitch];
    const double latest = plan.pitchLatestMs[(std::size_t) pitch];
    if (! (cutMs > 0.0))
        return earliest < noTimeMs ? 1 : 0;
    if (cutMs != plan.cutMs)
        return -1; // no run of the plan cuts there
    // The cut reads the running sum of the sorted waits, which the roundings of its sums and differences
    // put at most some 5e-7 of the times below the cut away from the final times (fewer than 2^31 events):
    // a bound this far inside the cut, or past it, is on that side whatever the rounding.
    const double slackMs = anchorInsideCutMs + 1e-6 * cutMs;
    if (latest < cutMs - slackMs)
        return 1;
    if (earliest > cutMs + slackMs)
        return 0;
    return -1;
}

bool extendHumanisePlanWithin (const std::vector<ClipEvent>& source, HumanisePlan& plan, HumanisePlanScratch& scratch,
                               std::size_t budget) noexcept
{
    return extendHumanisePlanWithin (source, source.size(), plan, scratch, budget);
}

bool extendHumanisePlanWithin (const std::vector<ClipEvent>& source, std::size_t until, HumanisePlan& plan,
                               HumanisePlanScratch& scratch, std::size_t budget) noexcept
{
    if (extendWithin (source, until, plan, scratch, budget))
        return true;
    plan.usable = plan.extendable = false;
    return false;
}

} // namespace vexillo

void HumanisePlan::markFinalBefore() noexcept
{
    using namespace vexillo::humanising;
    // A few ms below the bound, for the roundings of the earliest times' arithmetic.
    constexpr double roundingSlackMs = 1.0;
    if (! catchingUp())
    {
        catchUpTo = 0;
        onsetsToCome = false;
        return;
    }
    if (events == 0 || absoluteMs.size() != events)
    {
        finalBeforeMs = -std::numeric_limits<double>::infinity();
        return;
    }
    double from = absoluteMs[events - 1];
    if (onsetsToCome && lastUnitFirst != noLink)
        from = std::min (from, absoluteMs[lastUnitFirst]);
    finalBeforeMs = from - (0.5 * gridMs + std::max (singleJitterMs, chordJitterMs) + roundingSlackMs);
}

void HumanisePlan::reserve (std::size_t eventCapacity, std::size_t added)
{
    absoluteMs.reserve (eventCapacity);
    pushedMs.reserve (eventCapacity);
    jitterKey.reserve (eventCapacity);
    link.reserve (eventCapacity);
    kind.reserve (eventCapacity);
    order.reserve (eventCapacity);
    offRunEnd.reserve (eventCapacity);
    sameTimeRunEnd.reserve (eventCapacity);
    // A new note-on adds at most one chord (its first member may be the single note before it) and two members.
    chordMembers.reserve (chordMembers.size() + added + 1);
    groups.reserve (groups.size() + added + 1);
    if (openOnset.size() != keyCount)
        openOnset.assign (keyCount, noLink);
    if (pitchEarliestMs.size() != pitchCount || pitchLatestMs.size() != pitchCount)
    {
        pitchEarliestMs.assign (pitchCount, noTimeMs);
        pitchLatestMs.assign (pitchCount, noTimeMs);
    }
}

bool HumanisePlan::hasRoomFor (std::size_t eventCapacity, std::size_t added) const noexcept
{
    return absoluteMs.capacity() >= eventCapacity && pushedMs.capacity() >= eventCapacity && jitterKey.capacity() >= eventCapacity
           && link.capacity() >= eventCapacity && kind.capacity() >= eventCapacity && order.capacity() >= eventCapacity
           && offRunEnd.capacity() >= eventCapacity && sameTimeRunEnd.capacity() >= eventCapacity
           && chordMembers.capacity() >= chordMembers.size() + added + 1 && groups.capacity() >= groups.size() + added + 1;
}

void HumanisePlanScratch::reserve (std::size_t added)
{
    items.reserve (added + 2);
    rest.reserve (added + 2);
    leaving.reserve (2);
    onsets.reserve (added);
}

bool HumanisePlanScratch::hasRoomFor (std::size_t added) const noexcept
{
    return items.capacity() >= added + 2 && rest.capacity() >= added + 2 && leaving.capacity() >= 2 && onsets.capacity() >= added;
}

void HumanisedOrder::reserve (std::size_t eventCapacity, bool touch, bool cuts)
{
    vexillo::reserveStorage (heap, eventCapacity, touch);
    if (cuts)
        vexillo::reserveStorage (heldNoteOns, eventCapacity, touch);
    // Sized now, so that a run's start writes nothing per group: a stale stamp marks a reference unknown.
    if (groupReference.size() < eventCapacity)
    {
        groupReference.assign (eventCapacity, 0.0);
        groupStamp.assign (eventCapacity, 0);
    }
    openCounts.resize (openCountsSize);
}

void HumanisedOrder::reserveFor (const HumanisePlan& plan, bool touch)
{
    vexillo::reserveStorage (heap, plan.events, touch);
    if (plan.cutMs > 0.0)
    {
        vexillo::reserveStorage (heldNoteOns, plan.events, touch);
        openCounts.resize (openCountsSize);
    }
    if (groupReference.size() < plan.groups.size())
    {
        groupReference.assign (plan.groups.size(), 0.0);
        groupStamp.assign (plan.groups.size(), 0);
    }
}

bool HumanisedOrder::hasRoomFor (const HumanisePlan& plan) const noexcept
{
    return heap.capacity() >= plan.events && groupReference.size() >= plan.groups.size()
           && (! (plan.cutMs > 0.0) || (heldNoteOns.capacity() >= plan.events && openCounts.size() == openCountsSize));
}

std::size_t HumanisedOrder::room() const noexcept
{
    return std::min ({ heap.capacity(), heldNoteOns.capacity(), groupReference.size() });
}

std::size_t HumanisedOrder::roomUncut() const noexcept
{
    return std::min (heap.capacity(), groupReference.size());
}

void HumanisedOrder::begin (const HumanisePlan& plan, std::uint64_t runSeed) noexcept
{
    begin (plan, runSeed, plan.cutMs);
}

void HumanisedOrder::begin (const HumanisePlan& plan, std::uint64_t runSeed, double cutMs) noexcept
{
    heap.clear();
    heldNoteOns.clear();
    // A plan catching up grows within the room its run is given now: a heap place for each event to come,
    // a chord group for each at most; and it cuts nothing.
    const auto toCome = plan.catchingUp() ? plan.catchUpTo - plan.events : 0;
    const bool fits = hasRoomFor (plan) && heap.capacity() >= plan.events + toCome
                      && groupReference.size() >= plan.groups.size() + toCome && ! (toCome > 0 && plan.cutMs > 0.0)
                      && (cutMs == plan.cutMs || cutMs == 0.0);
    cut = fits ? cutMs : 0.0;
    if (fits && cut > 0.0)
        std::fill (openCounts.begin(), openCounts.end(), 0);
    openNotes = 0;
    ++runStamp;
    seed = runSeed;
    strength = vexillo::humanising::strengthOf (plan.amount);
    cursor = 0;
    previousMs = 0.0;
    sortedMs = 0.0;
    streamRunMs = -1.0;
    streamRunExact = true;
    runMs = -1.0;
    inTail = false;
    writtenMs = 0.0;
    outWaits = 0.0;
    pastCut = false;
    state = plan.usable && fits ? Status::working : Status::done;
}

double HumanisedOrder::chordReference (const HumanisePlan& plan, std::uint32_t group, std::size_t& budget) noexcept
{
    const auto& g = plan.groups[group];
    if (g.anchorFirst)
        return 0.5;
    if (groupStamp[group] == runStamp)
        return groupReference[group];

    // As quantiseOnsets: the members' units summed in their order.
    const std::uint64_t salt = seed * vexillo::humanising::golden;
    double sum = 0.0;
    for (auto m = g.first; m < g.end; ++m)
        sum += vexillo::splitmix64Unit (plan.jitterKey[plan.chordMembers[m]] ^ salt);
    const double reference = sum / (double) (g.end - g.first);
    budget -= std::min (budget, (std::size_t) (g.end - g.first));
    groupReference[group] = reference;
    groupStamp[group] = runStamp;
    return reference;
}

double HumanisedOrder::finalTime (const HumanisePlan& plan, std::uint32_t index, std::size_t& budget) noexcept
{
    using Kind = HumanisePlan::Kind;
    switch (plan.kind[index])
    {
        case Kind::fixed: return plan.absoluteMs[index];
        case Kind::single: return vexillo::humanising::singleTime (plan.pushedMs[index], plan.jitterKey[index], seed, strength);
        case Kind::chord:
        {
            const double reference = chordReference (plan, plan.link[index], budget);
            const double unit = vexillo::splitmix64Unit (plan.jitterKey[index] ^ (seed * vexillo::humanising::golden));
            return vexillo::humanising::chordTime (plan.pushedMs[index], unit, reference, strength);
        }
        case Kind::movedOff:
        {
            const auto l = plan.link[index];
            return finalTime (plan, l, budget) - plan.absoluteMs[l] + plan.absoluteMs[index];
        }
    }
    return plan.absoluteMs[index];
}

bool HumanisedOrder::nextSorted (const HumanisePlan& plan, const std::vector<ClipEvent>& source, Entry& next,
                                 std::size_t& budget) noexcept
{
    auto later = [] (const Entry& x, const Entry& y) { return before (y, x); };
    while (budget > 0 && (cursor < plan.order.size() || ! heap.empty()))
    {
        // A plan still catching up with its clip: only what comes before every event it has still to take.
        if (plan.catchingUp() && ! (cursor < plan.order.size() && plan.order[cursor].earliestMs < plan.finalBeforeMs))
        {
            if (heap.empty() || ! (heap.front().timeMs < plan.finalBeforeMs))
                return false;
            --budget;
            std::pop_heap (heap.begin(), heap.end(), later);
            next = heap.back();
            heap.pop_back();
            return true;
        }
        --budget;
        if (cursor < plan.order.size())
        {
            const auto& item = plan.order[cursor];
            const Entry bound { item.earliestMs, item.index, item.noteOn, 0 };

            // Every event still to take comes at or after its earliest time, so after bound.
            if (! heap.empty() && before (heap.front(), bound))
            {
                std::pop_heap (heap.begin(), heap.end(), later);
                next = heap.back();
                heap.pop_back();
                return true;
            }

            // A run of the same final time is taken whole: its first member stands for it (its others come
            // after it by index, and are given out after it: give's caller puts the next one in the heap).
            const auto runEnd = (std::size_t) plan.sameTimeRunEnd[cursor];
            const auto runNext = runEnd > cursor + 1 ? (std::uint32_t) (cursor + 1) : 0u;
            const Entry taken { finalTime (plan, item.index, budget), item.index, source[item.index].noteOn, runNext };
            cursor = std::max (cursor + 1, runEnd);
            // At its earliest time (an event that does not move), it comes before everything still to take.
            if (taken.timeMs == item.earliestMs && (heap.empty() || before (taken, heap.front())))
            {
                next = taken;
                return true;
            }
            pushHeap (taken);
            continue;
        }

        std::pop_heap (heap.begin(), heap.end(), later);
        next = heap.back();
        heap.pop_back();
        return true;
    }
    return false;
}

void HumanisedOrder::skipDroppedOffs (const HumanisePlan& plan) noexcept
{
    // A note-off just dropped at previousMs, with no note open: the note-offs that do not move and come
    // next in the order at that same time are given out next, each after a wait of 0 (nothing of the heap
    // comes before them), and each is dropped too. Skipped together: no state of the cut changes.
    if (openNotes != 0 || cursor >= plan.order.size())
        return;
    const auto& next = plan.order[cursor];
    if (next.noteOn || next.earliestMs != previousMs || plan.offRunEnd[cursor] <= cursor)
        return;

    auto end = (std::size_t) plan.offRunEnd[cursor];
    if (! heap.empty())
    {
        // Only those before the heap's first event: the run's indices rise, so a search finds where.
        const auto& first = heap.front();
        end = (std::size_t) (std::partition_point (plan.order.begin() + (std::ptrdiff_t) cursor, plan.order.begin() + (std::ptrdiff_t) end,
                                                   [&first] (const HumanisePlan::Item& item)
                                                   { return before ({ item.earliestMs, item.index, false, 0 }, first); })
                             - plan.order.begin());
    }
    cursor = end;
}

void HumanisedOrder::write (const ClipEvent& e, double timeMs, std::vector<ClipEvent>& out) noexcept
{
    auto copy = e;
    copy.waitMs = std::max (timeMs - writtenMs, 0.0);
    writtenMs = timeMs;
    outWaits += copy.waitMs;
    out.push_back (copy);
}

void HumanisedOrder::flushRun (const std::vector<ClipEvent>& source, std::vector<ClipEvent>& out) noexcept
{
    for (const auto& held : heldNoteOns)
        write (source[held.index], held.timeMs, out);
    heldNoteOns.clear();
}

bool HumanisedOrder::give (const HumanisePlan& plan, const std::vector<ClipEvent>& source, const Entry& e,
                           std::vector<ClipEvent>& out) noexcept
{
    // As sortEventsByTime: the wait from the event before in the new order.
    const double wait = std::max (e.timeMs - previousMs, 0.0);
    previousMs = e.timeMs;
    const auto& event = source[e.index];
    if (! (cut > 0.0))
    {
        auto copy = event;
        copy.waitMs = wait;
        outWaits += wait;
        out.push_back (copy);
        return true;
    }

    // As truncateEvents reads the sorted clip: the running sum of its waits, which may differ from the
    // final times by rounding.
    const double t = sortedMs += wait;
    if (t != streamRunMs)
    {
        // A run of equal sums that begins exactly at its final time holds events of that one final time
        // only, already note-offs first; one that does not may hold a note-off after a note-on.
        streamRunMs = t;
        streamRunExact = t == e.timeMs;
    }

    const double L = cut;
    auto& count = openCounts[countIndex (event)];
    if (event.noteOn)
    {
        if (t > L + insideToleranceMs)
        {
            // Every event still to come is at t or later: with no note open, the cut writes none of them.
            pastCut = openNotes == 0;
            return false;
        }
        ++count;
        ++openNotes;
    }
    else
    {
        if (count == 0)
        {
            pastCut = openNotes == 0 && t > L + insideToleranceMs;
            skipDroppedOffs (plan);
            return true;
        }
        --count;
        --openNotes;
    }

    // At or past the cut, the rest of the clip is one run: every note-off at the cut, then the note-ons.
    if (inTail || t >= L)
    {
        if (! inTail)
        {
            flushRun (source, out);
            inTail = true;
        }
        if (event.noteOn)
            heldNoteOns.push_back ({ t, e.index, true, 0 });
        else
            write (event, L, out);
        return true;
    }

    if (t != runMs)
    {
        flushRun (source, out);
        runMs = t;
    }
    if (event.noteOn && ! streamRunExact)
        heldNoteOns.push_back ({ t, e.index, true, 0 });
    else
        write (event, t, out);
    return true;
}

void HumanisedOrder::pushHeap (const Entry& e) noexcept
{
    heap.push_back (e);
    std::push_heap (heap.begin(), heap.end(), [] (const Entry& x, const Entry& y) { return before (y, x); });
}

HumanisedOrder::Status HumanisedOrder::advance (const HumanisePlan& plan, const std::vector<ClipEvent>& source,
                                                std::vector<ClipEvent>& out, std::size_t wanted, std::size_t& budget) noexcept
{
    Entry next {};
    const auto budgetGiven = budget;
    while (state == Status::working && out.size() < wanted && budget > 0)
    {
        if (! pastCut && nextSorted (plan, source, next, budget))
        {
            // A note-on dropped past the cut drops its run's other members too: the same time, so the same
            // running sum of the waits, and nothing of the cut changes.
            if (give (plan, source, next, out) && next.runNext != 0)
            {
                const auto position = (std::size_t) next.runNext;
                const auto following = position + 1 < (std::size_t) plan.sameTimeRunEnd[position] ? (std::uint32_t) (position + 1) : 0u;
                pushHeap ({ next.timeMs, plan.order[position].index, next.noteOn, following });
            }
            continue;
        }
        if (! pastCut && (cursor < plan.order.size() || ! heap.empty() || plan.catchingUp()))
            break; // the budget ran out, or the plan has not yet taken what comes next
        flushRun (source, out); // the held note-ons of the last run, or of the tail
        state = Status::done;
    }
    stepsSpent += budgetGiven - budget;
    return state;
}

//==================================================================================================

void QuantisedLengthAhead::reserve (std::size_t eventCapacity, bool touch)
{
    vexillo::reserveStorage (pending, eventCapacity, touch);
    openShift.resize (keyCount);
}

void QuantisedLengthAhead::begin (double grid, int amountPercent) noexcept
{
    gridMs = grid;
    strength = vexillo::humanising::strengthOf (amountPercent);
    pending.clear();
    std::fill (openShift.begin(), openShift.end(), std::numeric_limits<double>::quiet_NaN());
    absoluteMs = sumMs = previousMs = latestFinalMs = 0.0;
    lastKeptMs = std::numeric_limits<double>::quiet_NaN();
    added = 0;
    stepsSpent = 0;
    anchorSeen = finished = false;
    valid = gridMs > 0.0 && strength < 0.0 && openShift.size() == keyCount;
}

bool QuantisedLengthAhead::add (const ClipEvent& e) noexcept
{
    if (! valid || finished || pending.size() == pending.capacity() || ! isCounted (e))
        return valid = false;

    // As vexillo::quantiseSequenceEvents with no jitter: the first note-on stays, the others go to their
    // pushed time (not below 0); a note-off moves with the last note-on of its channel and pitch before it,
    // when none ended since, and keeps its own time otherwise.
    const double a = absoluteMs += e.waitMs;
    double final = a;
    auto& shift = openShift[countIndex (e)];
    if (e.noteOn)
    {
        if (anchorSeen)
            final = std::max (vexillo::humanising::pushedTime (a, gridMs, strength), 0.0);
        anchorSeen = true;
        shift = final - a;
    }
    else if (! std::isnan (shift))
    {
        final = shift + a;
        shift = std::numeric_limits<double>::quiet_NaN();
    }
    if (! keep (final))
        return false;
    ++added;
    ++stepsSpent;
    // No later event comes more than half a grid step before its own time, which is at least a.
    settleBelow (a - gridMs);
    return true;
}

bool QuantisedLengthAhead::keep (double final) noexcept
{
    if (! std::isfinite (final))
        return valid = false;

    // A final time equal to the one kept last adds a wait of 0 wherever the sort puts it (no time kept is
    // summed before a later event's): not kept, so that a take's closing note-offs, at one time, cost no heap.
    if (final != lastKeptMs)
    {
        if (pending.size() == pending.capacity())
            return valid = false;
        pending.push_back (final);
        std::push_heap (pending.begin(), pending.end(), std::greater<double>());
        lastKeptMs = final;
    }
    latestFinalMs = std::max (latestFinalMs, final);
    return true;
}

bool QuantisedLengthAhead::addClosingNoteOffs (double waitMs, std::size_t count) noexcept
{
    if (count == 0)
        return valid && ! finished;
    if (! valid || finished || added + count > pending.capacity())
        return valid = false;

    // As add with each: every note-off is at a (the first's wait, then waits of 0). The first note-off of a
    // channel and pitch whose last note-on is still open moves with that note-on; every other note-off keeps
    // a. The sum of the sorted waits depends only on which times there are, not on how many of each nor in
    // what order they came, so each channel and pitch is read once, and a is kept once when a note-off
    // keeps it.
    const double a = absoluteMs += waitMs;
    std::size_t moved = 0;
    for (auto& shift : openShift)
    {
        if (std::isnan (shift))
            continue;
        if (moved == count || ! keep (shift + a))
            return valid = false;
        shift = std::numeric_limits<double>::quiet_NaN();
        ++moved;
    }
    stepsSpent += openShift.size();
    if (moved < count && ! keep (a))
        return false;
    added += count;
    // Every time kept here is above a less half a grid step: what add settles after each settles now.
    settleBelow (a - gridMs);
    return true;
}

void QuantisedLengthAhead::settleBelow (double limit) noexcept
{
    while (! pending.empty() && pending.front() < limit)
    {
        const double t = pending.front();
        std::pop_heap (pending.begin(), pending.end(), std::greater<double>());
        pending.pop_back();
        // As vexillo::sortEventsByTime writes the waits, and vexillo::sumOfWaits adds them.
        sumMs += std::max (t - previousMs, 0.0);
        previousMs = t;
    }
}

bool QuantisedLengthAhead::finish (std::size_t& budget) noexcept
{
    if (! valid)
        return false;
    if (finished)
        return true;
    // While the sum is the last time taken, and no time left is twice it, every wait left is exact and so is
    // each sum: the sum becomes the latest time.
    if (pending.empty() || (previousMs > 0.0 && sumMs == previousMs && latestFinalMs <= 2.0 * previousMs))
    {
        if (! pending.empty())
            sumMs = std::max (sumMs, latestFinalMs);
        pending.clear();
        return finished = true;
    }
    while (! pending.empty() && budget > 0)
    {
        --budget;
        const double t = pending.front();
        std::pop_heap (pending.begin(), pending.end(), std::greater<double>());
        pending.pop_back();
        sumMs += std::max (t - previousMs, 0.0);
        previousMs = t;
    }
    return finished = pending.empty();
}

//==================================================================================================

void TakeHumanising::reserve (std::size_t eventCapacity, bool touch)
{
    plan.reserve (eventCapacity, eventCapacity);
    if (touch)
    {
        // Written once here, as the audio thread writes them while the take grows.
        auto written = [eventCapacity] (auto& v)
        {
            v.resize (eventCapacity);
            v.clear();
        };
        written (plan.absoluteMs);
        written (plan.pushedMs);
        written (plan.jitterKey);
        written (plan.link);
        written (plan.kind);
        written (plan.order);
        written (plan.offRunEnd);
        written (plan.sameTimeRunEnd);
        written (plan.chordMembers);
        written (plan.groups);
    }
    plan.run.reserve (eventCapacity, touch, false); // a take's plan cuts nothing
    scratch.reserve (eventsPerBlock);
    vexillo::reserveStorage (source, eventCapacity, touch);
    length.reserve (eventCapacity, touch);
    live = false;
}

bool TakeHumanising::hasRoomFor (std::size_t eventCapacity) const noexcept
{
    return plan.absoluteMs.capacity() >= eventCapacity && plan.hasRoomFor (eventCapacity, 0)
           && plan.chordMembers.capacity() >= eventCapacity + 1 && plan.groups.capacity() >= eventCapacity + 1
           && plan.run.roomUncut() >= eventCapacity && scratch.hasRoomFor (eventsPerBlock) && source.capacity() >= eventCapacity
           && length.room() >= eventCapacity;
}
