// How the agent is asked to end: the tray's exit item, the installer's request, a signal or
// the session's end all come here, and the agent's start-up says what ending means.
#pragma once

#include <functional>

// Ends the agent as start-up arranged: stop taking connections, let the jobs being sent
// finish, clean up, exit with status 0. Any thread, any number of times; the caller should
// log the cause first. Returns at once; the process ends soon after. With no arrangement
// (before start-up made one, or in a test) the process ends at once.
void request_agent_end();

// What `request_agent_end` does; called at most once, by start-up.
void set_agent_end(std::function<void()> end);
