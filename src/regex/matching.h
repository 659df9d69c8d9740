// How the reader's passes find their matches: the switch of the acceleration layer.
#pragma once

// Accelerated: RE2 with the facts of pattern_facts.h (literal searches that spare RE2 most
// of its work). Re2Only: RE2 alone. Both give the same matches; the tests, the fuzz target
// and bench/render run both.
enum class Matching { Accelerated, Re2Only };
