#pragma once

#include <glib-object.h>

namespace korvani::platform {

// libsecret's SecretService, but for its prompts (unlocking a keyring, making one): a call
// cancelled while its prompt is open stops waiting at once and fails as cancelled, without
// dismissing the prompt, which stays with the user until the user answers or closes it.
// libsecret's own dismisses it, and GNOME Keyring 42 aborts when the unlock prompt in flight
// is dismissed (it hands its queue of unlock prompts on to that very prompt), taking every
// unlocked keyring of the session down with it. A prompt that ends without a result (its
// service gone) fails the call too, where libsecret's would leave it waiting for ever.
//
// For secret_service_open_sync(); the type is registered once.
GType secretServiceType();

}  // namespace korvani::platform
