/*
 * Hands one path to GIO's trash call and turns a refusal into false plus a message for callers
 * that pass error.
 */
#include "platform/trash.h"

#include <gio/gio.h>

namespace tovrin {

bool TrashItem(const std::string& path, std::string* error) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* err = nullptr;
  gboolean ok = g_file_trash(file, nullptr, &err);
  g_object_unref(file);
  if (ok) return true;
  if (error) *error = err ? err->message : "The item could not be moved to the Trash.";
  if (err) g_error_free(err);
  return false;
}

}  // namespace tovrin
