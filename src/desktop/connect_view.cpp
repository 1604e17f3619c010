/*
 * Lays out two fixed-size dialogs, one for the burst settings and one for the connection, and
 * carries values between their controls and a logic object that makes the decisions. The
 * constructors fill the controls from the logic's fields; Save() and Ok() read them back when the
 * user accepts, so a cancelled dialog leaves the shared settings as they were. A click on a
 * destination or connection type goes to the logic at once, because it decides which other
 * controls are enabled. The connect dialog also opens the burst dialog, and refills its port list
 * after a USB search.
 */
#include "desktop/connect_view.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <algorithm>

#include "desktop/controls.h"
#include "desktop/main_view.h"
#include "desktop/search_views.h"

namespace desktop {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// Child widgets inherit this font. Both constructors set it before they build DialogUnits from the
// same dialog.
void DialogFont(QWidget& dialog) {
  QFont font("Helvetica");
  font.setPointSize(8);
  dialog.setFont(font);
}

// One radio button: id becomes its object name, value its id in the button group. The position and
// size are in dialog units, relative to the dialog and not to the frame drawn around the group.
struct Choice {
  int id;
  const char* text;
  int value;  // the logic's value for the button
  int x, y, w, h;
};

// A radio group: a button per choice, the one of value checked (none for -1).
QButtonGroup* Radios(QDialog& dialog, const DialogUnits& du, std::initializer_list<Choice> choices,
                     int value) {
  auto* group = new QButtonGroup(&dialog);
  for (const Choice& c : choices) {
    auto* radio = new QRadioButton(c.text, &dialog);
    radio->setObjectName(QString::number(c.id));
    PlaceFitting(*radio, du.Rect(c.x, c.y, c.w, c.h));
    // With the logic's value as group id, checkedId() and idClicked hand back that value with no
    // table between. The radios share one parent, which Qt would treat as a single exclusive set;
    // membership of a group is what lets Parity and Databits each keep a checked button.
    group->addButton(radio, c.value);
    radio->setChecked(c.value == value);
  }
  return group;
}

QGroupBox* Frame(QDialog& dialog, const char* title, QRect at, int id = 0) {
  auto* box = new QGroupBox(title, &dialog);
  box->setGeometry(at);
  if (id) box->setObjectName(QString::number(id));
  // The controls inside a frame are its siblings, not its children, so the frame goes to the
  // bottom of the stacking order, where it can neither cover them nor take their clicks.
  box->lower();
  return box;
}

}  // namespace

// ---- Burst Config ----

BurstConfigView::BurstConfigView(QWidget* parent)
    : QDialog(parent), settings_(config::CurrentSettings()) {
  // The logic works on settings_, this view's private copy of the shared record, and its Save()
  // writes there; the copy has to stay in place as long as logic_ is used.
  logic_ = std::make_unique<shell::BurstConfigDialog>(settings_);
  shell::BurstConfigDialog& d = *logic_;
  setObjectName("BurstCfg");
  setWindowTitle("Burst Config");
  DialogFont(*this);
  DialogUnits du(*this);
  setFixedSize(du.Size(290, 220));

  Frame(*this, "Parity", du.Rect(5, 5, 80, 50));
  parity_ = Radios(*this, du,
                   {{900, "None", 0, 10, 15, 60, 10}, {901, "Odd", 1, 10, 27, 60, 10},
                    {902, "Even", 2, 10, 39, 60, 10}},
                   d.parity);
  Frame(*this, "Databits", du.Rect(100, 5, 80, 50));
  databits_ = Radios(*this, du, {{910, "7", 7, 110, 15, 60, 10}, {911, "8", 8, 110, 27, 60, 10}},
                     d.databits);
  Frame(*this, "Stopbits", du.Rect(200, 5, 80, 50));
  stopbits_ = Radios(*this, du, {{920, "1", 1, 210, 15, 60, 10}, {921, "2", 2, 210, 27, 60, 10}},
                     d.stopbits);
  Frame(*this, "Destination", du.Rect(5, 65, 80, 60));
  destination_ = Radios(*this, du,
                        {{930, "Local", 0, 10, 75, 60, 10},
                         {931, "Local Append", 1, 10, 87, 60, 10},
                         {932, "Http server", 2, 10, 99, 60, 10}},
                        d.destination);
  // idClicked reports the user's clicks and not setChecked(), so the opening state needs its own
  // Enable() call at the end. The logic must hold the new destination before Enable() asks it.
  QObject::connect(destination_, &QButtonGroup::idClicked, this, [this](int destination) {
    logic_->destination = destination;
    Enable();
  });

  Frame(*this, "HTTP Server", du.Rect(100, 65, 180, 60));
  Frame(*this, "Local Append File", du.Rect(5, 135, 180, 30));
  // text refers to the logic's own string and is read once, to fill the edit. Later typing stays
  // in the QLineEdit until Save() collects it.
  struct Edit {
    int id;
    const char* label;
    int x, y, w;
    const std::string& text;
  };
  for (const Edit& e : {Edit{461, "Host", 135, 75, 110, d.host}, Edit{462, "User", 135, 90, 110, d.user},
                        Edit{463, "Port", 135, 105, 80, d.port},
                        Edit{464, "File Name", 45, 145, 130, d.tank}}) {
    auto* label = new QLabel(e.label, this);
    // The label starts 35 units left of its edit and is 33 wide, leaving a gap of 2: for Host at x
    // 135 it spans 100 to 133.
    label->setGeometry(du.Rect(e.x - 35, e.y, 33, 10));
    auto* edit = new QLineEdit(Q(e.text), this);
    edit->setObjectName(QString::number(e.id));
    edit->setGeometry(du.Rect(e.x, e.y, e.w, 12));
    label->setBuddy(edit);
  }
  Check(*this, 441, "Filter STX/ETX", du.Rect(200, 142, 80, 10), d.filterstxetx);
  Check(*this, 442, "Http Error Retry", du.Rect(200, 154, 80, 10), d.httpretry);
  Check(*this, 443, "Append To Home Dir", du.Rect(200, 166, 80, 10), d.rawpathname);

  QPushButton* save = Button(*this, 1, "Save", du.Rect(30, 190, 80, 14), true);
  QObject::connect(save, &QPushButton::clicked, this, [this] { Save(); });
  QPushButton* cancel = Button(*this, 2, "Cancel", du.Rect(180, 190, 80, 14), false);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
  // Comes last because it looks up edits and check boxes that must exist by then.
  Enable();
}

// Host, User, Port and the retry box follow the server answer; File Name and the home directory
// box follow the append answer. The STX/ETX filter is left alone, as it depends on neither.
// Disabling a field keeps its content, and Save() reads it all the same.
void BurstConfigView::Enable() {
  const bool server = logic_->ServerFieldsEnabled();
  const bool append = logic_->AppendFieldsEnabled();
  for (int id : {461, 462, 463}) Control<QLineEdit>(id)->setEnabled(server);
  Control<QCheckBox>(442)->setEnabled(server);
  Control<QLineEdit>(464)->setEnabled(append);
  Control<QCheckBox>(443)->setEnabled(append);
}

// Moves the controls into the logic, lets the logic save, then publishes the four texts and closes
// with the logic's result. ConnectView::Extended() takes a result of 1 as saved.
void BurstConfigView::Save() {
  shell::BurstConfigDialog& d = *logic_;
  // A group with nothing checked reads -1, which keeps the value.
  d.parity = parity_->checkedId();
  d.databits = databits_->checkedId();
  d.stopbits = stopbits_->checkedId();
  d.destination = destination_->checkedId();
  d.host = S(Control<QLineEdit>(461)->text());
  d.user = S(Control<QLineEdit>(462)->text());
  d.port = S(Control<QLineEdit>(463)->text());
  d.tank = S(Control<QLineEdit>(464)->text());
  d.filterstxetx = Control<QCheckBox>(441)->isChecked();
  d.httpretry = Control<QCheckBox>(442)->isChecked();
  d.rawpathname = Control<QCheckBox>(443)->isChecked();
  const int result = d.Save();
  // Save changed the copy's texts with the keys it wrote; the shared record takes them.
  config::ChangeSettings([this](config::Settings& shared) {
    // Just these four fields are copied, under the record's lock. Assigning the whole of settings_
    // would put back the values from when the dialog opened and undo changes made to the shared
    // record since.
    shared.iphost = settings_.iphost;
    shared.ipuser = settings_.ipuser;
    shared.ipport = settings_.ipport;
    shared.iptank = settings_.iptank;
  });
  done(result);
}

// ---- Connect ----

ConnectView::ConnectView(const serial::PortTable& table, ui::Window* main_window, QWidget* parent)
    : QDialog(parent), logic_(table), main_window_(main_window) {
  setObjectName("Connect");
  setWindowTitle("Connect");
  DialogFont(*this);
  DialogUnits du(*this);
  setFixedSize(du.Size(280, 260));

  Frame(*this, "Connect", du.Rect(10, 10, 100, 70), 271);
  using shell::Connection;
  connection_ = Radios(*this, du,
                       {{420, "DIRECT", static_cast<int>(Connection::kDirect), 15, 20, 88, 10},
                        {421, "IRDA", static_cast<int>(Connection::kIrda), 15, 32, 88, 10},
                        {422, "MODEM", static_cast<int>(Connection::kModem), 15, 44, 88, 10},
                        {423, "USB VCOM", static_cast<int>(Connection::kUsb), 15, 56, 88, 10},
                        {424, "BURST RECV", static_cast<int>(Connection::kBurst), 15, 68, 88, 10}},
                       logic_.connection);
  // The Extended button is created further down, which is fine since it is looked up at the click;
  // its opening state is set where it is made.
  QObject::connect(connection_, &QButtonGroup::idClicked, this, [this](int connection) {
    logic_.connection = connection;
    Control<QPushButton>(kExtendedButton)->setEnabled(logic_.ExtendedEnabled());
  });

  Frame(*this, "Baud", du.Rect(10, 90, 100, 130), 272);
  // A rate without a button, say 14400, matches no choice, so the group opens with nothing checked
  // and checkedId() gives -1 until the user picks one.
  baud_ = Radios(*this, du,
                 {{400, "1200", 1200, 15, 100, 88, 10}, {401, "2400", 2400, 15, 112, 88, 10},
                  {402, "4800", 4800, 15, 126, 88, 10}, {403, "9600", 9600, 15, 138, 88, 10},
                  {404, "19200", 19200, 15, 150, 88, 10}, {405, "38400", 38400, 15, 162, 88, 10},
                  {406, "57600", 57600, 15, 174, 88, 10}, {407, "76800", 76800, 15, 186, 88, 10},
                  {408, "115200", 115200, 15, 198, 88, 10}},
                 logic_.baud);

  // Kept in a member because FitPorts() widens this frame together with the port field.
  port_group_ = Frame(*this, "ComPort", du.Rect(120, 10, 140, 90));
  auto* ports = new QComboBox(this);
  ports->setObjectName(QString::number(kPortList));
  ports->setEditable(true);
  ports->setInsertPolicy(QComboBox::NoInsert);
  // Makes sizeHint() follow the entries whenever the list is refilled; FitPorts() takes its width
  // from that.
  ports->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  ports->setGeometry(du.Rect(125, 20, 130, 14));
  // A port picked by the user is the one to use: the device field, which would override it,
  // is emptied. Only the user's choices count, not the list filled by the dialog.
  QObject::connect(ports, &QComboBox::activated, this,
                   [this] { Control<QLineEdit>(kDeviceField)->clear(); });
  // activated covers a pick from the list, this one typing. Neither is emitted for
  // setCurrentIndex() or setEditText(), which ShowPorts() uses.
  QObject::connect(ports->lineEdit(), &QLineEdit::textEdited, this,
                   [this] { Control<QLineEdit>(kDeviceField)->clear(); });
  auto* device_label = new QLabel("Device", this);
  device_label->setGeometry(du.Rect(125, 40, 130, 10));
  auto* device = new QLineEdit(Q(logic_.device_text), this);
  device->setObjectName(QString::number(kDeviceField));
  device->setGeometry(du.Rect(125, 52, 130, 12));
  device_label->setBuddy(device);
  Frame(*this, "InterCharDelay", du.Rect(120, 110, 70, 70));
  auto* delays = new QComboBox(this);
  delays->setObjectName(QString::number(kDelayList));
  delays->setEditable(true);
  delays->setInsertPolicy(QComboBox::NoInsert);
  delays->setGeometry(du.Rect(125, 120, 60, 14));
  for (const std::string& delay : logic_.delays) delays->addItem(Q(delay));
  // Set after the entries, because the first addItem() into an empty box makes that entry current
  // and puts its text in the field.
  delays->setEditText(Q(logic_.delay_text));
  // Needs the port list, the device field and port_group_ in place, as it fills and resizes them.
  ShowPorts();

  Check(*this, 441, "Debug", du.Rect(210, 120, 90, 10), logic_.debug);
  Check(*this, 442, "Create Databin", du.Rect(210, 134, 90, 10), logic_.create_databin);
  Check(*this, 443, "LogFile", du.Rect(210, 148, 90, 10), logic_.logfile);
  Check(*this, 444, "AltPortRead", du.Rect(210, 162, 90, 10), logic_.altportread);
  Check(*this, 445, "Small Block", du.Rect(210, 174, 90, 10), logic_.small_block);
  Check(*this, 446, "Save Last Xmit", du.Rect(210, 186, 90, 10), logic_.save_last_xmit);

  QPushButton* search = Button(*this, kUsbSearchButton, "USB Search", du.Rect(120, 190, 70, 27), false);
  QObject::connect(search, &QPushButton::clicked, this, [this] { UsbSearch(); });
  QPushButton* ok = Button(*this, 1, "OK", du.Rect(25, 230, 60, 14), true);
  QObject::connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  QPushButton* cancel = Button(*this, 2, "Cancel", du.Rect(110, 230, 60, 14), false);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
  QPushButton* extended = Button(*this, kExtendedButton, "Extended", du.Rect(195, 230, 60, 14), false);
  extended->setEnabled(logic_.ExtendedEnabled());
  QObject::connect(extended, &QPushButton::clicked, this, [this] { Extended(); });
}

// Shows the logic's ports, port text and device text, replacing whatever the fields held. Runs
// once from the constructor and again after a USB search.
void ConnectView::ShowPorts() {
  QComboBox* ports = Control<QComboBox>(kPortList);
  ports->clear();
  for (const std::string& port : logic_.ports) ports->addItem(Q(port));
  // The list opens at the port shown, so that a pick from it starts there.
  ports->setCurrentIndex(ports->findText(Q(logic_.port_text)));
  // A port that is not in the list gives findText() -1, and index -1 empties the edit field;
  // setting the text afterwards shows such a port too.
  ports->setEditText(Q(logic_.port_text));
  Control<QLineEdit>(kDeviceField)->setText(Q(logic_.device_text));
  FitPorts();
}

// Works from the layout's rectangles and not from the present geometry, so repeated calls do not
// add up and the dialog narrows again when long entries are gone. The rectangles repeat those in
// the constructor and must be changed together with them.
void ConnectView::FitPorts() {
  QComboBox* ports = Control<QComboBox>(kPortList);
  QLineEdit* device = Control<QLineEdit>(kDeviceField);
  const DialogUnits du(*this);
  const QRect laid = du.Rect(125, 20, 130, 14);
  // The field as the layout places it, wider when an entry needs more (AdjustToContents
  // measures the longest entry in the field's font).
  const int extra = std::max(0, ports->sizeHint().width() - laid.width());
  // Moves the right edge alone. If the laid width is 200 pixels and the hint 260, extra is 60, and
  // the list, device field, frame and dialog all grow by 60; a hint of 180 gives 0, never a
  // narrower field.
  ports->setGeometry(laid.adjusted(0, 0, extra, 0));
  device->setGeometry(du.Rect(125, 52, 130, 12).adjusted(0, 0, extra, 0));
  port_group_->setGeometry(du.Rect(120, 10, 140, 90).adjusted(0, 0, extra, 0));
  setFixedSize(du.Size(280, 260) + QSize(extra, 0));
  // The drop-down as wide as its longest entry beside its scroll bar, so that no entry loses
  // its middle there either.
  QAbstractItemView* list = ports->view();
  list->setTextElideMode(Qt::ElideNone);
  // For a longest entry of 240 pixels, a frame of 1 and a scroll bar of 16, the minimum is 240 + 2
  // + 16 = 258.
  list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                        list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list));
}

// Two modal steps, each in its own block so that the first dialog is destroyed before the second
// opens. Any result but 1 from the cradle check ends the search with the ports unchanged.
void ConnectView::UsbSearch() {
  {
    CradleCheckView check(this);
    if (check.exec() != 1) return;
  }
  {
    PollingView polling(this);
    polling.exec();
  }
  // Taken after polling has returned, whatever its result, so the logic sees the shared table as
  // it stands then.
  logic_.PortsSearched(serial::SharedPortTable());
  ShowPorts();
}

void ConnectView::Extended() {
  BurstConfigView burst(this);
  // The burst dialog has already updated the shared record by itself; the logic is told of a save,
  // not of a cancel.
  if (burst.exec() == 1) logic_.BurstConfigSaved();
}

// Collects every control into the logic before asking it to act. A radio group with nothing
// checked passes on -1.
void ConnectView::Ok() {
  logic_.connection = connection_->checkedId();
  logic_.baud = baud_->checkedId();
  // In an editable box currentText() is the content of the edit field, so a typed name counts as
  // much as a listed one.
  logic_.port_text = S(Control<QComboBox>(kPortList)->currentText());
  logic_.device_text = S(Control<QLineEdit>(kDeviceField)->text());
  logic_.delay_text = S(Control<QComboBox>(kDelayList)->currentText());
  logic_.debug = Control<QCheckBox>(441)->isChecked();
  logic_.create_databin = Control<QCheckBox>(442)->isChecked();
  logic_.logfile = Control<QCheckBox>(443)->isChecked();
  logic_.altportread = Control<QCheckBox>(444)->isChecked();
  logic_.small_block = Control<QCheckBox>(445)->isChecked();
  logic_.save_last_xmit = Control<QCheckBox>(446)->isChecked();
  // The logic's answer becomes the dialog's result, which is what a caller of exec() receives.
  done(logic_.Ok(main_window_));
}

}  // namespace desktop
