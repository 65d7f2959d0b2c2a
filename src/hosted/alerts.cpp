#include "hosted/alerts.h"

#include "platform/system_log.h"
#include "ui/dialogs.h"

namespace tovrin::hosted {

void ShowCriticalAlert(const RequestEnvironment& env, const std::string& message,
                       const std::string& informative, std::function<bool()> stop) {
  ui::DialogSession session(env, std::move(stop));
  ui::AlertAnswer answer;
  Status s = session.RunAlert({message, informative, {"Cancel"}}, 0, &answer);
  // Without a display (5100) the journal has the alert instead.
  if (s.number == 5100) SystemLog(message + " " + informative);
}

}  // namespace tovrin::hosted
