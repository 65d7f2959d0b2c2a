// Dictionary rows of the application shell: the saved settings' properties, the clock,
// the volume elements, and the commands resetLoggingDefaults: and checkForAnyUpdates:.
#include "app/delegate.h"
#include "app/shell/launch.h"
#include "app/shell/update_checker.h"
#include "app/shell/volumes.h"
#include "platform/volumes.h"
#include "scripting/dictionary.h"

namespace tovrin::shell {
namespace {

// Ties scripting names and four-character codes to live state of the process, through a lambda
// handed to the static object kRows. Application properties ignore the index they are given and go
// to the host's delegate, the saved settings or the clock. Volume properties take the index as a
// position in StoredVolumeArray and look the element up again at each read. The two commands hand
// their work to the delegate and the update checker and return no value. What depends on a
// launched shell tests Shell::Get() first, so the rows also answer without one.
constexpr FourCC kSuite = FourCCOf("Tovr");

// Without a launched shell (tests of single commands) settings are neither read nor saved.
PlistSettings* Saved() { return Shell::Get() ? &Shell::Get()->settings() : nullptr; }

// Goes straight to the host's delegate, so unlike the update command it works the same with or
// without a launched shell.
class ResetLoggingDefaults : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    host().delegate().ResetLoggingDefaults();
    return std::nullopt;
  }
};

// Ends up in UpdateChecker::Check(false), which looks at neither the TVRCheckForUpdates setting
// nor the seven-day interval. The check saves its time first, so a manual check on day 3 puts the
// next automatic one after day 10. Being non-interactive, it notifies only of a newer version; a
// failure gets just a journal line. Without a shell nothing is started and the command still
// returns normally.
class CheckForAnyUpdates : public Command {
 public:
  std::optional<Descriptor> PerformDefaultImplementation() override {
    if (Shell::Get()) Updater().CheckInBackground();
    return std::nullopt;
  }
};

// The element at a zero-based position, or null outside the list: with three volumes, 0 to 2 are
// found, -1 and 3 are not. The pointer goes into the shared cache, and each StoredVolumeArray call
// may rebuild that after a mount change, so use it before calling again and never keep it. For the
// same reason an index counted earlier may now be past the end, which is why every caller tests
// for null.
const VolumeElement* VolumeAt(int i) {
  const auto& list = StoredVolumeArray();
  return i >= 0 && size_t(i) < list.size() ? &list[size_t(i)] : nullptr;
}

// The getter captures a pointer to member, not a volume, so one row serves every element and reads
// the current list each time.
PropertySpec VolumeText(const char* name, FourCC code, std::string VolumeElement::*field, const char* help) {
  return {.name = name,
          .code = code,
          .type = ArgType::kText,
          .get = [field](Host&, int i) -> std::optional<Value> {
            const VolumeElement* v = VolumeAt(i);
            if (!v) return std::nullopt;
            return Value::TextUtf8(v->*field);
          },
          .help = help};
}

PropertySpec VolumeFlag(const char* name, FourCC code, bool VolumeElement::*field, const char* help) {
  return {.name = name,
          .code = code,
          .type = ArgType::kBoolean,
          .get = [field](Host&, int i) -> std::optional<Value> {
            const VolumeElement* v = VolumeAt(i);
            if (!v) return std::nullopt;
            return Value::Boolean(v->*field);
          },
          .help = help};
}

// Unlike the other volume rows this one does not read a cached field: it takes only the path from
// the element and asks VolumeSpaceAt at each request.
PropertySpec VolumeSpace(const char* name, FourCC code, bool free, const char* help) {
  return {.name = name,
          .code = code,
          .type = ArgType::kNumber,
          .get = [free](Host&, int i) -> std::optional<Value> {
            const VolumeElement* v = VolumeAt(i);
            if (!v) return std::nullopt;
            // The type needs its namespace here, because this function has the same name and hides
            // it.
            std::optional<tovrin::VolumeSpace> s = VolumeSpaceAt(v->path);
            // The volume exists but its space could not be read, so the answer is a missing value;
            // nullopt is kept for an index with no volume.
            if (!s) return Value::MissingValue();
            // 64 bits are needed: a 4,000,000,000-byte volume already exceeds the signed 32-bit
            // limit of 2,147,483,647.
            return Value::Int(int64_t(free ? s->free : s->capacity), IntWidth::kSigned64);
          },
          .help = help};
}

const DictionaryRows kRows([](Dictionary& d) {
  d.AddProperty({
      .name = "statusMenuShowing",
      .code = FourCCOf("SMsh"),
      .type = ArgType::kBoolean,
      .get = [](Host& h, int) -> std::optional<Value> {
        // Reads the delegate's flag, not the settings file, so both branches of the setter must
        // update that flag.
        return Value::Boolean(h.delegate().status_menu_showing());
      },
      .set = [](Host& h, int, const Value& v) {
        // With a shell, one call saves the setting, sets the flag and shows or removes the item.
        // Without one there is no item to change, so only the delegate is told.
        if (Shell::Get()) {
          Shell::Get()->SetStatusMenuShowing(v.truth());
        } else {
          h.delegate().set_status_menu_showing(v.truth());
        }
        return Status::Ok();
      },
      .help = "Whether the status item with its menu (About, Reveal in Finder, Check for "
              "Updates..., Quit) is shown. Setting it saves the setting and shows or removes "
              "the item at once; a normal launch shows it when the saved setting says so.",
  });
  d.AddProperty({
      .name = "idleDelay",
      .code = FourCCOf("Idly"),
      .type = ArgType::kInteger,
      .get = [](Host& h, int) -> std::optional<Value> {
        return Value::Int(h.delegate().idle_delay(), IntWidth::kSigned64);
      },
      .set = [](Host& h, int, const Value& v) {
        // An integer is taken as it is, since a detour through a floating-point number would round
        // values above 2^53. Any other number is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
        int64_t n = v.is_integer() ? v.integer().value : int64_t(v.number());
        // The text must stay equal to key::kIdleDelay, the name of the saved setting. Saving is
        // not enough by itself: the getter reads the delegate's own value, so that is set next.
        h.delegate().SaveSetting("idleDelay", Value::Int(n, IntWidth::kSigned64));
        h.delegate().set_idle_delay(n);
        return Status::Ok();
      },
      .help = "A number of seconds that is kept, saved and reported; the idle-quit interval "
              "stays 60 seconds whatever it says. Initially 0.",
  });
  d.AddProperty({
      .name = "automaticallyChecksForUpdates",
      .code = FourCCOf("AChk"),
      .type = ArgType::kBoolean,
      .get = [](Host&, int) -> std::optional<Value> {
        // The fallback without a shell matches the setting's initial value, true.
        return Value::Boolean(Saved() ? Saved()->GetBool(key::kCheckForUpdates) : true);
      },
      .set = [](Host&, int, const Value& v) {
        // Nothing is cached here: UpdateIfDue reads the same key when it decides, so a change
        // counts from the next automatic check on.
        if (Saved()) Saved()->Set(key::kCheckForUpdates, Value::Boolean(v.truth()));
        return Status::Ok();
      },
      .help = "Whether a normal launch checks for a newer version when the last check is more "
              "than seven days old (the saved setting TVRCheckForUpdates). Initially true.",
  });
  // Has no setter. The value comes from the wall clock, so a clock adjustment between two readings
  // shows up in their difference.
  d.AddProperty({
      .name = "elapsedTime",
      .code = FourCCOf("ElTm"),
      .type = ArgType::kReal,
      .get = [](Host&, int) -> std::optional<Value> { return Value::Real(ElapsedTime()); },
      .help = "The current instant in seconds since 2001-01-01 00:00:00 UTC, a real; subtract "
              "two readings to time work.",
  });
  // The count, the names and the properties all rest on StoredVolumeArray, so they agree on what
  // an index means as long as the mount table does not change between calls.
  d.AddElement({
      .name = "tovrinVolumes",
      .code = FourCCOf("TVol"),
      .count = [](Host&) { return int(StoredVolumeArray().size()); },
      .name_of = [](Host&, int i) -> std::u16string {
        const VolumeElement* v = VolumeAt(i);
        // A name has no way to say "no such element", so a stale index gives an empty one.
        return v ? FromUtf8(v->name) : std::u16string();
      },
      .properties =
          {
              VolumeText("tovrinName", FourCCOf("vNam"), &VolumeElement::name,
                         "The volume's name: its label, else the last component of its mount "
                         "point (\"Root\" for an unlabelled root filesystem)."),
              {.name = "tovrinVolumeReference",
               .code = FourCCOf("vRef"),
               .type = ArgType::kFile,
               .get = [](Host&, int i) -> std::optional<Value> {
                 // Written out because VolumeText yields plain text; this row turns the same path
                 // field into a file reference.
                 const VolumeElement* v = VolumeAt(i);
                 if (!v) return std::nullopt;
                 return Value::FileAtPath(v->path);  // as folders are referred to everywhere else
               },
               .help = "The mount point as a file reference."},
              VolumeText("tovrinVolumePath", FourCCOf("vPth"), &VolumeElement::path,
                         "The mount point's path."),
              VolumeFlag("tovrinStartup", FourCCOf("vStu"), &VolumeElement::startup,
                         "Whether this is the root filesystem (\"/\")."),
              VolumeFlag("tovrinVisible", FourCCOf("vVis"), &VolumeElement::visible,
                         "Whether a file manager would show it (not one of the system's "
                         "internal mounts); the root always is."),
              VolumeFlag("tovrinEjectable", FourCCOf("vEje"), &VolumeElement::ejectable,
                         "Whether the filesystem is on removable media."),
              VolumeFlag("tovrinLocked", FourCCOf("vLck"), &VolumeElement::locked,
                         "Whether the filesystem is mounted read-only."),
              VolumeFlag("tovrinUnmountable", FourCCOf("vUmt"), &VolumeElement::unmountable,
                         "Whether the filesystem can be unmounted (every one but the root)."),
              VolumeText("tovrinDescription", FourCCOf("vDsc"), &VolumeElement::description,
                         "The filesystem's type and device (\"ext4 on /dev/sda1\")."),
              VolumeText("tovrinFormat", FourCCOf("vFmt"), &VolumeElement::format,
                         "The filesystem's type (\"ext4\", \"vfat\", \"tmpfs\")."),
              VolumeSpace("tovrinCapacity", FourCCOf("vCap"), false,
                          "The filesystem's size in bytes, read afresh at each request."),
              VolumeSpace("tovrinFreeSpace", FourCCOf("vFre"), true,
                          "The free space in bytes available to this user, read afresh at each "
                          "request."),
          },
      .help = "The mounted volumes, in the mount table's order (the root first); /home and "
              "/net are never listed, nor the system's pseudo filesystems. The list is kept "
              "until the next mount or unmount.",
  });
  d.AddCommand({
      .class_name = "resetLoggingDefaults:",
      .term = "reset logging defaults",
      .event_class = kSuite,
      .event_id = FourCCOf("RLgD"),
      .result = "nothing",
      .help = "Sets the five log settings back to \"<time> <values>\", \"yyyy-MM-dd HH:mm:ss\", "
              "a blank, a carriage return and an empty padding list.",
      .make = MakeCommand<ResetLoggingDefaults>,
      .family = "Logging",
      .examples =
          {
              {"reset-logging-defaults", ""},
          },
  });
  d.AddCommand({
      .class_name = "checkForAnyUpdates:",
      .term = "check for any updates",
      .event_class = kSuite,
      .event_id = FourCCOf("ChUp"),
      .result = "nothing; the check goes on in the background",
      .help = "Checks at once, in the background, whether a newer version is offered at the "
              "updateFeedURL setting, and saves the time of the check. A newer version is "
              "announced with a desktop notification (else in the journal); nothing is "
              "downloaded or installed.",
      .make = MakeCommand<CheckForAnyUpdates>,
      .family = "Application",
      .examples =
          {
              {"check-for-any-updates", "", "answers at once; a notification tells the outcome"},
          },
  });
});

}  // namespace
}  // namespace tovrin::shell
