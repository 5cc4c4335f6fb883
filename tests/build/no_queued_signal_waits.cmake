# Fails when the program waits for a signal through qCoro(sender, &Class::signal). That waiter
# takes every emission as a queued call on itself: a second emission before it resumed runs after
# the waiter is gone, on freed memory. awaitSignal (platform/async/signal_wait.h) resumes once
# and ignores the rest.
set(bad "")
foreach(dir ${SOURCE_DIRS})
  file(GLOB_RECURSE sources ${dir}/*.cpp ${dir}/*.h)
  foreach(src ${sources})
    file(READ ${src} text)
    # The sender may be a call itself ("qCoro(watch.data(), &Watch::idle)").
    string(REGEX MATCHALL "qCoro\\(([^;()]|\\([^;()]*\\))*,[ \t\r\n]*&[A-Za-z_:]+" hits "${text}")
    foreach(hit ${hits})
      string(REGEX REPLACE "[ \t\r\n]+" " " hit "${hit}")
      list(APPEND bad "${src}: ${hit}")
    endforeach()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "signals awaited through qCoro(sender, signal):\n${text}")
endif()
message(STATUS "no signal is awaited through qCoro(sender, signal)")
