// The option listing and the display-related options.
#pragma once

// OPTION LIST: every setting that differs from its default, one line each.
void printoptions(void);
// The panel type's name in listings and messages ("ILI9341", "User", ...).
const char *DisplayName(int type);
