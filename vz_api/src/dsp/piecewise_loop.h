// A long loop over indices that its owner may stop: set-up work of millions of points (a tone
// table, per-bin corrections) takes seconds at the narrowest RBW, and a stop must not wait for it.
#pragma once

// Runs work(begin, end) over [0, count) in consecutive pieces of at most `piece` indices (piece
// at least 1), asking keepGoing() before each piece; nothing more runs once it answers false.
// Returns the number of indices done: count when the loop ran to its end.
template <typename KeepGoing, typename Work>
int RunInPieces(int count, int piece, const KeepGoing& keepGoing, Work&& work)
{
    int done = 0;
    while (done < count && keepGoing()) {
        const int end = count - done > piece ? done + piece : count;
        work(done, end);
        done = end;
    }
    return done;
}
