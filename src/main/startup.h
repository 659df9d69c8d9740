// The agent's start-up sequence; the process's whole life after main.
#pragma once

// Brings the agent up and serves until the process ends; returns the exit status
// only after a fatal start-up error (101).
int run_agent();
