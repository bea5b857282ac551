// Work run in a child process, a copy of this one made by fork, whose only result is a text sent
// back through a pipe: the work then uses none of this process's time under its locks, and a
// child that is no longer wanted is simply killed.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

// Longest time between two questions to keepWaiting, in milliseconds.
inline constexpr int kChildProcessPollMs = 10;

// Runs work in a child process and returns the text it produced; an empty text when no child could
// be made or the work failed (threw, or the child died). heldAcrossFork is locked while the process
// is copied, so that the child's copy of what it guards is whole; the child holds it and must not
// lock it again. The child runs only the calling thread's work and ends without running exit
// handlers. keepWaiting is asked at least every kChildProcessPollMs while the child works; once it
// returns false the child is killed and reaped, and the result is nullopt.
[[nodiscard]] std::optional<std::string> TextFromChildProcess(std::mutex& heldAcrossFork,
                                                              const std::function<std::string()>& work,
                                                              const std::function<bool()>& keepWaiting);
