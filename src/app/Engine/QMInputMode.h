#pragma once

// Where the interview's audio comes from. Nothing selects `screenCapture`; the router only logs it.
enum class QMInputMode { system = 0, microphone = 1, screenCapture = 2 };
