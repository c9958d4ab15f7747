// Context help over Qt's What's This mode.

#include "app/frame/ContextHelp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QWhatsThis>
#include <QWidget>

#include "app/core/CommandRouter.h"
#include "app/core/StringTable.h"

namespace {

ContextHelpShower& Shower() {
  static ContextHelpShower shower;
  return shower;
}

// The id at the end of an object name, or 0.
int TrailingId(const QString& name) {
  qsizetype start = name.size();
  while (start > 0 && name[start - 1].isDigit()) --start;
  if (start == name.size() || name.size() - start > 9) return 0;
  return name.mid(start).toInt();
}

// Answers What's This for the widgets that have help; the others pass the
// question on to their parents.
class CContextHelpFilter : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::WhatsThis && type != QEvent::QueryWhatsThis) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->whatsThis().isEmpty()) return false;
    const QString text = ContextHelpText(widget);
    if (text.isEmpty()) return false;
    event->accept();
    if (type == QEvent::WhatsThis) {
      const QPoint at = static_cast<QHelpEvent*>(event)->globalPos();
      // One click, one help: the mode ends as the help shows.
      QWhatsThis::leaveWhatsThisMode();
      if (Shower())
        Shower()(at, text, widget);
      else
        QWhatsThis::showText(at, text, widget);
    }
    return true;
  }
};

}  // namespace

QString ContextHelpText(const QWidget* widget) {
  if (!widget) return {};
  if (const int id = TrailingId(widget->objectName())) {
    const std::string prompt = SplitCommandText(id).prompt;
    if (!prompt.empty()) return QString::fromStdString(prompt);
  }
  return widget->toolTip();
}

void SetContextHelpShower(ContextHelpShower shower) { Shower() = std::move(shower); }

void InstallContextHelp(QWidget* window, CCommandRouter& router) {
  router.On(CommandLevel::Frame, 57669, [] { QWhatsThis::enterWhatsThisMode(); }, {}, window);
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(new CContextHelpFilter(window));
}
