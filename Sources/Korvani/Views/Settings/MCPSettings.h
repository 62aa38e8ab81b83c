#pragma once

// The MCP tab: the switch for the local MCP endpoint with its status, one row per AI
// client to register the bridge with (run its `mcp add`, merge its configuration file, or
// copy the text), and replacing the access token.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "Korvani/Services/MCP/MCPClientConfig.h"
#include "Korvani/Services/MCP/MCPListener.h"
#include "Korvani/UI/Brand.h"

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace korvani {

class FormSection;
class SymbolLabel;
class ToneLabel;

class MCPSettings : public QWidget {
  Q_OBJECT
 public:
  static constexpr const char* enabledKey = "mcpEnabled";

  // Registers the bridge with a client and calls `done` on the main thread with nothing
  // (added) or the row's failure text.
  using Registrar =
      std::function<void(const MCPConnectTarget& target, std::function<void(std::optional<std::string>)> done)>;
  struct Services {
    std::function<std::vector<MCPConnectTarget>()> targets;  // the listener's nine targets
    Registrar registrar;                                      // mcpclients::registerBridge off the GUI thread
    std::function<void(const std::string&)> copy;             // the clipboard
  };

  // How the Status line shows a listener state; `keyring`: why requests are being refused for
  // the keyring's sake, if they are.
  struct StatusLook {
    std::string symbol;
    AppColor tone;
    std::string text;
  };
  static StatusLook statusLook(const MCPListener::State& state,
                               MCPListener::KeyringRefusal keyring = MCPListener::KeyringRefusal::none);
  // Whether `mcpEnabled` is on (false when absent).
  static bool isEnabledSetting();

  explicit MCPSettings(MCPListener& listener, Services services = {}, QWidget* parent = nullptr);
  ~MCPSettings() override;

  // The switch: stores the setting and starts or stops the listener.
  void setEndpointEnabled(bool on);
  // Reads `mcpEnabled` again after a write made elsewhere: a changed value moves the switch
  // and starts or stops the listener as the switch would. Also runs whenever the tab shows.
  void reload();
  // Registers the bridge with one client (the row's "Add").
  void add(const MCPConnectTarget& target);
  void copy(const MCPConnectTarget& target);

  const std::optional<std::string>& ran() const { return ran_; }
  const std::optional<std::string>& failure() const { return failure_; }
  bool showsClientSections() const;

  // One client row as shown: name, one-line text, button title and whether it is enabled.
  struct RowLook {
    std::string id;
    QString name;
    QString display;
    QString button;
    bool buttonEnabled = false;
  };
  std::vector<RowLook> rows() const;
  QCheckBox* toggle() const { return toggle_; }
  SymbolLabel* status() const { return status_; }
  QWidget* connectedLine() const { return connected_; }
  ToneLabel* failureLabel() const;
  // Why the last "Replace token" did not replace it; hidden when it did.
  SymbolLabel* tokenFailure() const { return tokenFailure_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void renderStatus();
  void renderTokenFailure();

  MCPListener& listener_;
  Services services_;
  std::vector<MCPConnectTarget> targets_;
  std::optional<std::string> ran_;
  std::optional<std::string> failure_;
  QCheckBox* toggle_;
  SymbolLabel* status_;
  QWidget* connected_;
  FormSection* clients_;
  QVBoxLayout* clientRows_;
  FormSection* token_;
  SymbolLabel* tokenFailure_;
};

}  // namespace korvani
