#include "run_handover.h"

#include <QMetaObject>

#include "main_form.h"

void TRunControl::RequestStop() {
  std::lock_guard<std::mutex> guard(lock);
  stop = true;
  if (stopper) stopper();
}

bool TRunControl::StopRequested() const {
  std::lock_guard<std::mutex> guard(lock);
  return stop;
}

void TRunControl::Install(std::function<void()> value) {
  std::lock_guard<std::mutex> guard(lock);
  stopper = std::move(value);
  if (stop && stopper) stopper();
}

void TRunControl::Uninstall() {
  std::lock_guard<std::mutex> guard(lock);
  stopper = nullptr;
}

TEventUrlProcessList::TEventUrlProcessList(TForm1* owner) : TUrlProcessList(), owner(owner) {}

void TEventUrlProcessList::BeginRun(int value) {
  run = value;
  tracked.clear();
  Clear();
}

std::vector<TProcessSync> TEventUrlProcessList::TakeChanges() {
  std::vector<TProcessSync> changes;
  size_t kept = 0;
  for (Published& entry : tracked) {
    int state = entry.process->GetState();
    std::string content = entry.process->GetContent();
    if (state != entry.state || content.size() != entry.contentSize) {
      TProcessSync change;
      change.process = entry.process;
      change.state = state;
      if (content.size() != entry.contentSize) {
        entry.contentSize = content.size();
        change.content = std::make_shared<const std::string>(std::move(content));
      }
      entry.state = state;
      changes.push_back(std::move(change));
    }
    // The pipeline changes a process no more once it is "ok" or "malice".
    if (state != usOk && state != usMalice) tracked[kept++] = entry;
  }
  tracked.resize(kept);
  return changes;
}

void TEventUrlProcessList::OnAdd(TUrlProcess* p) {
  tracked.push_back({p, -1, 0});
  TForm1* form = owner;
  int tag = run;
  auto changes = TakeChanges();
  QMetaObject::invokeMethod(
      form, [form, tag, p, changes] { form->ApplyAdded(tag, p, changes); }, Qt::QueuedConnection);
}

namespace {

void PostChanges(TEventUrlProcessList* list) {
  TForm1* form = list->owner;
  int tag = list->Run();
  auto changes = list->TakeChanges();
  QMetaObject::invokeMethod(
      form, [form, tag, changes] { form->ApplyChanges(tag, changes); }, Qt::QueuedConnection);
}

}  // namespace

void PostUrlStarted(TEventUrlProcessList* list) { PostChanges(list); }

void PostUrlFetched(TEventUrlProcessList* list) { PostChanges(list); }

void PostMaliceFound(TEventUrlProcessList* list, TUrlProcess* p, const std::string& infoText) {
  // The nearest process, from p up, that holds a URL found in shellcode gets a
  // backdoor row; it is looked up here, where reading processes is safe.
  TUrlProcess* holder = p;
  while (holder != nullptr && holder->GetShellcode().empty()) holder = holder->GetParent();
  QString backdoor = holder ? FromPipelineText(holder->GetShellcode()) : QString();

  TForm1* form = list->owner;
  int tag = list->Run();
  QString info = FromPipelineText(infoText);
  auto changes = list->TakeChanges();
  QMetaObject::invokeMethod(
      form,
      [form, tag, p, info, holder, backdoor, changes] {
        form->ApplyMaliceFound(tag, p, info, holder, backdoor, changes);
      },
      Qt::QueuedConnection);
}

void PostRunEnded(TEventUrlProcessList* list) {
  TForm1* form = list->owner;
  int tag = list->Run();
  auto changes = list->TakeChanges();
  QMetaObject::invokeMethod(
      form, [form, tag, changes] { form->ApplyRunEnded(tag, changes); }, Qt::QueuedConnection);
}
