/*
 * Starts programs by signature through GIO and tells whether one answers. Launch rejects empty,
 * OSC and non-application signatures, returns B_ALREADY_RUNNING when a BMessenger to the signature
 * is valid, then asks GIO for the default application of that MIME type. A launch context's
 * "launched" signal hands the started process id to RememberPid, which writes it into a local that
 * Launch passes back.
 */
#include "platform/app/BRoster.h"

#include <gio/gio.h>

#include <cstdio>
#include <strings.h>

#include "platform/app/BMessenger.h"
#include "platform/app/MessageFolder.h"
#include "platform/support/Log.h"

namespace {

// The object be_roster points to; BRoster keeps no state.
const BRoster gRoster;

// GIO reports the started process in the launch context's "launched" signal.
void RememberPid(GAppLaunchContext*, GAppInfo*, GVariant* platformData, gpointer data) {
  // Stays -1 when the platform data carries no "pid", so Launch reports -1 in `team`.
  gint32 pid = -1;
  if (platformData != nullptr && g_variant_lookup(platformData, "pid", "i", &pid))
    *static_cast<team_id*>(data) = team_id(pid);
}

constexpr const char kApplicationPrefix[] = "application/x-vnd.";

}  // namespace

bool is_application_signature(const char* signature) {
  // sizeof counts the terminating NUL, hence minus one: 18 characters. The check on signature[18]
  // refuses the bare prefix with no name after it.
  const size_t prefix = sizeof(kApplicationPrefix) - 1;
  return signature != nullptr && strncasecmp(signature, kApplicationPrefix, prefix) == 0 &&
         signature[prefix] != '\0';
}

const BRoster* be_roster = &gRoster;

bool BRoster::IsRunning(const char* signature) const {
  return signature != nullptr && !is_osc_signature(signature) && BMessenger(signature).IsValid();
}

status_t BRoster::Launch(const char* signature, team_id* team) const {
  if (signature == nullptr || signature[0] == '\0' || is_osc_signature(signature))
    return B_BAD_VALUE;
  // Comes before the application-signature test, so a non-application signature that already
  // answers gives B_ALREADY_RUNNING, not B_BAD_VALUE.
  if (IsRunning(signature)) return B_ALREADY_RUNNING;
  // Any other MIME type names documents: the desktop would open its default viewer or
  // editor (for text/plain, a text editor) at another program's word.
  if (!is_application_signature(signature)) {
    Log(LogLevel::kWarn, "zanvel: not starting anything for %s: only application signatures "
        "(application/x-vnd.…) are launched", signature);
    return B_BAD_VALUE;
  }

  GAppInfo* info = g_app_info_get_default_for_type(signature, FALSE);
  if (info == nullptr) return B_NAME_NOT_FOUND;

  team_id launched = -1;
  GError* error = nullptr;
  GAppLaunchContext* context = g_app_launch_context_new();
  g_signal_connect(context, "launched", G_CALLBACK(RememberPid), &launched);
  gboolean ok = g_app_info_launch(info, nullptr, context, &error);
  g_object_unref(context);
  if (!ok) {
    Log(LogLevel::kWarn, "zanvel: cannot start %s for %s: %s", g_app_info_get_id(info), signature,
            error != nullptr ? error->message : "unknown reason");
    // The GError is set only on failure and is freed only when present; `info` is released on both
    // paths.
    if (error != nullptr) g_error_free(error);
    g_object_unref(info);
    return B_LAUNCH_FAILED;
  }
  g_object_unref(info);
  if (team != nullptr) *team = launched;
  return B_OK;
}
