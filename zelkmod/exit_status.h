// zelkmod's exit statuses, every one of them.
#pragma once

// All is well.
constexpr int EXIT_FINE = 0;
// A problem with the input, a check that found errors or a run that went wrong.
constexpr int EXIT_TROUBLE = 1;
// A command line it cannot follow.
constexpr int EXIT_USAGE = 2;
// Every run ended the same way (and the ELF too, with --compare), but not as --expect or
// --expect-exit asks. Runs that do not finish, that disagree or that abort end with
// EXIT_TROUBLE as without them.
constexpr int EXIT_UNEXPECTED_VALUE = 3;
