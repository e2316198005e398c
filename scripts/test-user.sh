# Sourced by the scripts and tests that start the push monitor, or an agent that is to start
# one. The monitor refuses to run as root and the agent starts none as root: run by root (CI, a
# container), those programs run as an unprivileged test user instead, uid and gid 65534
# (nobody, nogroup) with no supplementary groups, through util-linux's setpriv, which execs the
# program (its process id is the program's). Nothing needs the user's passwd entry: the caller
# sets HOME and the folders the programs use, and gives them to the user. Run by anyone else,
# the programs run as that user, unchanged (as does tests/support/TestUser.h for the C++ tests).
#
#   "${as_test_user[@]}" PROGRAM [ARGS...]   PROGRAM as the test user when run by root
#   give_to_test_user PATH...                PATHs and everything below them become the test
#                                            user's when run by root (links themselves)
as_test_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_test_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
give_to_test_user() {
  if [ "$(id -u)" -eq 0 ]; then
    chown -R -h 65534:65534 -- "$@"
  fi
}
