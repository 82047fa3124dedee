#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the emulated PC reaches the operating system, when a layer
# includes the host side, or the host the application: platform/ stays pure,
# only the program's entry (app/main.cpp) includes host/, host/ includes
# only itself and platform/, and of platform/ the screen library and the
# application include only the DOS program's side (platform/dos.h).
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
os_headers='unistd\.h|fcntl\.h|poll\.h|termios\.h|signal\.h|csignal|pthread\.h|dlfcn\.h|sys/[a-z_]+\.h|linux/[a-z_]+\.h|thread|mutex|condition_variable|future|fstream|filesystem|n?curses[a-z]*\.h|ncursesw/[a-z]+\.h|term\.h|cups/[a-z]+\.h'
if hits=$(git grep -n -E "#include *<($os_headers)>" -- platform/); then
  echo "check_layers: operating system, thread, terminal or file headers in the emulated PC:"
  echo "$hits"
  status=1
fi
if hits=$(git grep -n -E '#include *"host/' -- platform/ screen/ app/ ':!app/main.cpp'); then
  echo "check_layers: includes of host/ outside the program's entry:"
  echo "$hits"
  status=1
fi
if hits=$(git grep -n -E '#include *"platform/' -- screen/ app/ | grep -v -E '#include *"platform/dos\.h"'); then
  echo "check_layers: the screen library or the application reaches past the DOS program's side of the PC:"
  echo "$hits"
  status=1
fi
if hits=$(git grep -n -E '#include *"app/' -- platform/ screen/); then
  echo "check_layers: the screen library or the emulated PC includes the application:"
  echo "$hits"
  status=1
fi
# The entry (app/main.cpp) calls into the host; the host never reaches back.
if hits=$(git grep -n -E '#include *"(app|screen)/' -- host/); then
  echo "check_layers: the host side includes the application or the screen library:"
  echo "$hits"
  status=1
fi
if hits=$(git grep -n -E '#include *"screen/' -- platform/); then
  echo "check_layers: the emulated PC includes the screen library:"
  echo "$hits"
  status=1
fi
[ "$status" -eq 0 ] && echo "check_layers: the layers point one way"
exit "$status"
