/*
 * Keeps the process's registry of media nodes and carries out roster requests by messaging nodes
 * over their control ports. The first Roster() call makes the roster and registers a system clock
 * node in it. Nodes live in fNodes by id under fLock. Requests that need a reply go through Query,
 * while start, stop and seek are one-way writes. fLock is released before a node is messaged or
 * released, and Broadcast copies the watchers out before calling them. The video input node is
 * made on demand from a setting or the environment and remembered until it is unregistered.
 */
#include "platform/media/BMediaRoster.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/media/BBufferConsumer.h"
#include "platform/media/BMediaNode.h"
#include "platform/media/MediaProtocol.h"
#include "platform/media/BParameterWeb.h"
#include "platform/media/SystemTimeSource.h"
#include "platform/media/VideoInputNode.h"

using namespace media_protocol;

namespace {
std::once_flag gRosterOnce;
// Null until the first Roster() call; CurrentRoster returns it as it stands.
std::atomic<BMediaRoster*> gRoster{nullptr};
}  // namespace

BMediaRoster* BMediaRoster::Roster(status_t* error) {
  // call_once builds the roster and its clock exactly once, even when threads race on the first
  // call.
  std::call_once(gRosterOnce, [] {
    auto* roster = new BMediaRoster;
    gRoster.store(roster, std::memory_order_release);
    auto* clock = new ::SystemTimeSource;
    roster->fSystemTimeSource = clock;
    // Registered as a system node; ReleaseNode refuses to release this clock.
    roster->AddNode(clock, true);
  });
  // Always B_OK: making the roster reports no failure here.
  if (error) *error = B_OK;
  return gRoster.load(std::memory_order_acquire);
}

// Never makes the roster, unlike Roster().
BMediaRoster* BMediaRoster::CurrentRoster() { return gRoster.load(std::memory_order_acquire); }

BMediaRoster::BMediaRoster() = default;

void BMediaRoster::SetVideoInputSetting(const char* setting) {
  std::lock_guard<std::mutex> lock(fVideoInputLock);
  // A null setting is stored as empty, yet still counts as given, so it overrides the environment
  // variable.
  fVideoSetting = setting ? setting : "";
  fVideoSettingGiven = true;
}

void BMediaRoster::SetVideoInputRate(double rate) {
  std::lock_guard<std::mutex> lock(fVideoInputLock);
  // Rates of zero or below are stored as 0.
  fVideoRate = rate > 0 ? rate : 0;
}

std::string BMediaRoster::VideoInputSetting() const {
  std::lock_guard<std::mutex> lock(fVideoInputLock);
  // Once a setting is given, the environment is no longer consulted, even for an empty setting.
  if (fVideoSettingGiven) return fVideoSetting;
  const char* env = std::getenv("ZANVEL_VIDEO");
  return env ? env : "";
}

status_t BMediaRoster::AddNode(BMediaNode* node, bool system) {
  if (node == nullptr) return B_BAD_VALUE;
  {
    std::lock_guard<std::mutex> lock(fLock);
    // A node that already has an id is registered, and writing the id under fLock means two
    // threads cannot both register the same node.
    if (node->ID() >= 0) return B_MEDIA_NODE_ALREADY_EXISTS;
    media_node_id id = fNextID++;
    node->fNodeID.store(id, std::memory_order_release);
    fNodes[id] = Entry{node, system};
  }
  // Both calls run outside fLock, so they may call back into the roster. For an event looper,
  // NodeRegistered starts its thread.
  node->NodeRegistered();
  Broadcast(B_MEDIA_NODE_CREATED, node->Node());
  return B_OK;
}

status_t BMediaRoster::RegisterNode(BMediaNode* node) { return AddNode(node, false); }

void BMediaRoster::UnregisterNode(BMediaNode* node) {
  media_node gone;
  {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = fNodes.find(node->ID());
    // The id must still map to this very node; otherwise the registry is left unchanged.
    if (it == fNodes.end() || it->second.node != node) return;
    gone = node->Node();
    fNodes.erase(it);
    // Forgetting the video input makes the next GetVideoInput create a new one.
    if (fVideoInput == node) fVideoInput = nullptr;
  }
  // Uses the node's description captured under the lock, since the entry is erased by now.
  Broadcast(B_MEDIA_NODE_DELETED, gone);
}

status_t BMediaRoster::GetTimeSource(media_node* node) {
  if (node == nullptr) return B_BAD_VALUE;
  *node = fSystemTimeSource->Node();
  return B_OK;
}

status_t BMediaRoster::GetVideoInput(media_node* node) {
  if (node == nullptr) return B_BAD_VALUE;
  // Held for the whole call, so two callers cannot both make a video input. fLock is taken only
  // briefly inside it, always in this order.
  std::lock_guard<std::mutex> inputLock(fVideoInputLock);
  {
    std::lock_guard<std::mutex> lock(fLock);
    if (fVideoInput != nullptr) {
      // Each caller gets its own reference and gives it back through ReleaseNode.
      fVideoInput->Acquire();
      *node = fVideoInput->Node();
      return B_OK;
    }
  }
  // Repeats VideoInputSetting's choice inline, because calling it would lock the non-recursive
  // fVideoInputLock a second time.
  std::string setting = fVideoSettingGiven ? fVideoSetting : "";
  if (!fVideoSettingGiven) {
    const char* env = std::getenv("ZANVEL_VIDEO");
    if (env) setting = env;
  }
  VideoInputNode* input = nullptr;
  status_t status = VideoInputNode::Make(setting.c_str(), &input, fVideoRate);
  // Make's failure status is returned unchanged.
  if (status != B_OK) return status;
  // The caller's reference is the node's first; its last release ends the video input.
  status = AddNode(input, true);
  if (status != B_OK) {
    // Registration failed, so the reference the caller would have held is given back here.
    input->Release();
    return status;
  }
  {
    std::lock_guard<std::mutex> lock(fLock);
    // Recorded under fLock, the lock that UnregisterNode and GetVideoInputStatus use for this
    // pointer.
    fVideoInput = input;
  }
  *node = input->Node();
  return B_OK;
}

bool BMediaRoster::GetVideoInputStatus(VideoInputStatus* status) {
  if (status == nullptr) return false;
  // The node is unregistered under fLock before it is destroyed, so it lives while we read.
  std::lock_guard<std::mutex> lock(fLock);
  // Null when there is no video input, because fVideoInput is then null.
  auto* input = dynamic_cast<VideoInputNode*>(fVideoInput);
  if (input == nullptr) return false;
  const VideoInputNode::Statistics statistics = input->GetStatistics();
  status->source = input->SourceName();
  status->sent = statistics.sent;
  status->dropped = statistics.dropped;
  status->capturing = input->IsCapturing();
  status->mode = input->Mode();
  return true;
}

status_t BMediaRoster::ReleaseNode(const media_node& node) {
  BMediaNode* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = fNodes.find(node.node);
    if (it == fNodes.end()) return B_MEDIA_BAD_NODE;
    // The roster's own reference to the system clock is not the caller's to give back.
    if (it->second.node == fSystemTimeSource) return B_NOT_ALLOWED;
    target = it->second.node;
  }
  // Called after fLock is dropped, so a release that ends the node can take fLock again.
  target->Release();
  return B_OK;
}

status_t BMediaRoster::GetNodeFor(media_node_id id, media_node* node) {
  if (node == nullptr) return B_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fLock);
  auto it = fNodes.find(id);
  if (it == fNodes.end()) return B_MEDIA_BAD_NODE;
  // The caller owns the reference taken here and must give it back with ReleaseNode.
  it->second.node->Acquire();
  *node = it->second.node->Node();
  return B_OK;
}

status_t BMediaRoster::GetLiveNodeInfo(const media_node& node, live_node_info* info) {
  if (info == nullptr) return B_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fLock);
  auto it = fNodes.find(node.node);
  if (it == fNodes.end()) return B_MEDIA_BAD_NODE;
  info->node = it->second.node->Node();
  // "%s" with snprintf cuts a long name to fit and always terminates it.
  std::snprintf(info->name, sizeof(info->name), "%s", it->second.node->Name());
  return B_OK;
}

BTimeSource* BMediaRoster::FindTimeSource(media_node_id id) {
  std::lock_guard<std::mutex> lock(fLock);
  auto it = fNodes.find(id);
  // Only nodes whose Kinds include B_TIME_SOURCE are cast, and the reference taken belongs to the
  // caller.
  if (it == fNodes.end() || !(it->second.node->Kinds() & B_TIME_SOURCE)) return nullptr;
  auto* timeSource = dynamic_cast<BTimeSource*>(it->second.node);
  if (timeSource) timeSource->Acquire();
  return timeSource;
}

bool BMediaRoster::KnownPort(port_id port) const {
  std::lock_guard<std::mutex> lock(fLock);
  // A linear scan over every node; Connect uses it to check both ends.
  for (const auto& [id, entry] : fNodes)
    if (entry.node->ControlPort() == port) return true;
  return false;
}

status_t BMediaRoster::GetFreeOutputsFor(const media_node& producer, media_output* outputs,
                                         int32 maxCount, int32* count, media_type type) {
  if (outputs == nullptr || count == nullptr || maxCount <= 0) return B_BAD_VALUE;
  *count = 0;
  if (!(producer.kind & B_BUFFER_PRODUCER)) return B_MEDIA_BAD_NODE;
  int32 cookie = 0;
  status_t status = B_OK;
  // Walks the producer's outputs one per query, passing each reply's cookie to the next request.
  // The walk ends when the array is full, the query fails, or the reply's status is not B_OK.
  while (*count < maxCount) {
    GetNextOutputRequest request{-1, cookie};
    GetNextOutputReply reply;
    status = Query(producer.port, kProducerGetNextOutput, request, &reply);
    if (status != B_OK) break;
    if (reply.status != B_OK) break;
    cookie = reply.cookie;
    // An output is free when it has no destination. B_MEDIA_UNKNOWN_TYPE matches any output, and
    // an output of unknown format matches any requested type.
    bool free = reply.output.destination == media_destination::null;
    if (free && (type == B_MEDIA_UNKNOWN_TYPE || reply.output.format.type == type ||
                 reply.output.format.type == B_MEDIA_UNKNOWN_TYPE))
      outputs[(*count)++] = reply.output;
  }
  // The cookie is handed back whatever ended the walk, with a one-way write bounded by
  // kReplyTimeout.
  DisposeCookieRequest dispose{cookie};
  write_port_etc(producer.port, kProducerDisposeOutputCookie, &dispose, sizeof(dispose),
                 kReplyTimeout);
  // A non-OK reply status only ends the walk, so the result is then B_OK with what was collected.
  // A gone port is reported as a bad node.
  return status == B_BAD_PORT_ID ? B_MEDIA_BAD_NODE : status;
}

status_t BMediaRoster::GetFreeInputsFor(const media_node& consumer, media_input* inputs,
                                        int32 maxCount, int32* count, media_type type) {
  if (inputs == nullptr || count == nullptr || maxCount <= 0) return B_BAD_VALUE;
  *count = 0;
  if (!(consumer.kind & B_BUFFER_CONSUMER)) return B_MEDIA_BAD_NODE;
  int32 cookie = 0;
  status_t status = B_OK;
  while (*count < maxCount) {
    GetNextInputRequest request{-1, cookie};
    GetNextInputReply reply;
    status = Query(consumer.port, kConsumerGetNextInput, request, &reply);
    if (status != B_OK) break;
    if (reply.status != B_OK) break;
    // A node whose cookie does not move would answer for ever.
    if (reply.cookie == cookie) break;
    cookie = reply.cookie;
    // An input is free when no source feeds it; the type rule is the same as for outputs.
    bool free = reply.input.source == media_source::null;
    if (free && (type == B_MEDIA_UNKNOWN_TYPE || reply.input.format.type == type ||
                 reply.input.format.type == B_MEDIA_UNKNOWN_TYPE))
      inputs[(*count)++] = reply.input;
  }
  DisposeCookieRequest dispose{cookie};
  write_port_etc(consumer.port, kConsumerDisposeInputCookie, &dispose, sizeof(dispose),
                 kReplyTimeout);
  return status == B_BAD_PORT_ID ? B_MEDIA_BAD_NODE : status;
}

status_t BMediaRoster::Connect(const media_source& from, const media_destination& to,
                               media_format* format, media_output* output, media_input* input) {
  if (format == nullptr || output == nullptr || input == nullptr) return B_BAD_VALUE;
  // Both ports must belong to registered nodes before any message is sent.
  if (from.port < 0 || !KnownPort(from.port)) return B_MEDIA_BAD_SOURCE;
  if (to.port < 0 || !KnownPort(to.port)) return B_MEDIA_BAD_DESTINATION;

  // Four steps follow. The producer proposes a format, the consumer accepts one, the producer
  // prepares its source, and the consumer is told it is connected. Each reply's format feeds the
  // next request.
  FormatProposalRequest proposal{-1, from, *format};
  FormatProposalReply proposed;
  status_t status = Query(from.port, kProducerFormatProposal, proposal, &proposed);
  // A failed query and a refusing reply are folded into one status. A failure in the first three
  // steps returns without telling either side anything more.
  if (status == B_OK) status = proposed.status;
  if (status != B_OK) return status;

  AcceptFormatRequest accept{-1, to, proposed.format};
  AcceptFormatReply accepted;
  status = Query(to.port, kConsumerAcceptFormat, accept, &accepted);
  if (status == B_OK) status = accepted.status;
  if (status != B_OK) return status;

  PrepareToConnectRequest prepare{-1, from, to, accepted.format};
  PrepareToConnectReply prepared;
  status = Query(from.port, kProducerPrepareToConnect, prepare, &prepared);
  if (status == B_OK) status = prepared.status;
  if (status != B_OK) return status;

  ConnectedRequest connected{-1, prepared.source, to, prepared.format};
  ConnectedReply connectedReply;
  status = Query(to.port, kConsumerConnected, connected, &connectedReply);
  if (status == B_OK) status = connectedReply.status;

  // Sent even when the consumer refused, carrying the consumer's status, so the producer hears the
  // outcome either way.
  ConnectRequest connect{-1, status, prepared.source, to, prepared.format, {}};
  std::memcpy(connect.name, prepared.name, sizeof(connect.name));
  ConnectReply connectReply{};
  status_t producerStatus = Query(from.port, kProducerConnect, connect, &connectReply);
  // The consumer's failure takes precedence over the producer's.
  if (status != B_OK) return status;
  if (producerStatus != B_OK) return producerStatus;

  *format = prepared.format;
  *input = connectedReply.input;
  *output = media_output();
  output->source = prepared.source;
  output->destination = input->destination;
  output->format = prepared.format;
  std::memcpy(output->name, connectReply.name, sizeof(output->name));
  {
    std::lock_guard<std::mutex> lock(fLock);
    // Finds the producer by its control port to fill output->node; if no node matches, the field
    // keeps its default.
    for (const auto& [id, entry] : fNodes)
      if (entry.node->ControlPort() == from.port) output->node = entry.node->Node();
  }
  Broadcast(B_MEDIA_CONNECTION_MADE, output->node);
  return B_OK;
}

status_t BMediaRoster::Disconnect(media_node_id sourceNode, const media_source& source,
                                  media_node_id destinationNode,
                                  const media_destination& destination) {
  media_node producer, consumer;
  {
    std::lock_guard<std::mutex> lock(fLock);
    auto p = fNodes.find(sourceNode);
    auto c = fNodes.find(destinationNode);
    if (p == fNodes.end()) return B_MEDIA_BAD_SOURCE;
    if (c == fNodes.end()) return B_MEDIA_BAD_DESTINATION;
    producer = p->second.node->Node();
    consumer = c->second.node->Node();
  }
  // The source and destination must sit on the ports of the named nodes.
  if (source.port != producer.port) return B_MEDIA_BAD_SOURCE;
  if (destination.port != consumer.port) return B_MEDIA_BAD_DESTINATION;
  DisconnectRequest request{-1, source, destination};
  StatusReply reply;
  status_t producerStatus = Query(producer.port, kProducerDisconnect, request, &reply);
  DisconnectedRequest told{-1, source, destination};
  // The consumer is told even when the producer failed, and the broadcast goes out either way.
  // When both fail, the producer's error is returned.
  status_t consumerStatus = Query(consumer.port, kConsumerDisconnected, told, &reply);
  Broadcast(B_MEDIA_CONNECTION_BROKEN, producer);
  return producerStatus != B_OK ? producerStatus : consumerStatus;
}

status_t BMediaRoster::SetTimeSourceFor(media_node_id node, media_node_id timeSource) {
  media_node target;
  {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = fNodes.find(node);
    if (it == fNodes.end()) return B_MEDIA_BAD_NODE;
    auto ts = fNodes.find(timeSource);
    // The time source must be registered and have B_TIME_SOURCE in its Kinds. The node itself is
    // asked to switch.
    if (ts == fNodes.end() || !(ts->second.node->Kinds() & B_TIME_SOURCE)) return B_MEDIA_BAD_NODE;
    target = it->second.node->Node();
  }
  SetTimeSourceRequest request{-1, timeSource};
  StatusReply reply{B_ERROR};
  status_t status = Query(target.port, kNodeSetTimeSource, request, &reply);
  return status != B_OK ? status : reply.status;
}

status_t BMediaRoster::GetLatencyFor(const media_node& producer, bigtime_t* latency) {
  if (latency == nullptr) return B_BAD_VALUE;
  if (!(producer.kind & B_BUFFER_PRODUCER)) return B_MEDIA_BAD_NODE;
  GetLatencyRequest request{-1};
  GetLatencyReply reply{B_ERROR, 0};
  // A failed query leaves *latency untouched.
  status_t status = Query(producer.port, kProducerGetLatency, request, &reply);
  // Only a failed query is returned here. After a delivered reply, *latency is written and the
  // reply's status is returned, even when that status is an error.
  if (status != B_OK) return status;
  *latency = reply.latency;
  return reply.status;
}

status_t BMediaRoster::GetStartLatencyFor(const media_node& timeSource, bigtime_t* latency) {
  if (latency == nullptr) return B_BAD_VALUE;
  if (!(timeSource.kind & B_TIME_SOURCE)) return B_MEDIA_BAD_NODE;
  GetStartLatencyRequest request{-1};
  GetLatencyReply reply{B_ERROR, 0};
  status_t status = Query(timeSource.port, kTimeSourceGetStartLatency, request, &reply);
  if (status != B_OK) return status;
  *latency = reply.latency;
  return reply.status;
}

status_t BMediaRoster::SetProducerRunModeDelay(const media_node& node, bigtime_t delay,
                                               run_mode mode) {
  if (!(node.kind & B_BUFFER_PRODUCER)) return B_MEDIA_BAD_NODE;
  SetRunModeRequest request{-1, mode, delay};
  StatusReply reply{B_ERROR};
  status_t status = Query(node.port, kNodeSetRunMode, request, &reply);
  return status != B_OK ? status : reply.status;
}

status_t BMediaRoster::SetRunModeNode(const media_node& node, run_mode mode) {
  if (node.port < 0) return B_MEDIA_BAD_NODE;
  // Same message as SetProducerRunModeDelay, with a delay of 0 and no check of the node's kind.
  SetRunModeRequest request{-1, mode, 0};
  StatusReply reply{B_ERROR};
  status_t status = Query(node.port, kNodeSetRunMode, request, &reply);
  return status != B_OK ? status : reply.status;
}

BTimeSource* BMediaRoster::MakeTimeSourceFor(const media_node& node) {
  BMediaNode* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = fNodes.find(node.node);
    if (it == fNodes.end()) return nullptr;
    target = it->second.node;
    // A time source is its own time source. Any other node's current one is returned with a
    // reference for the caller, or null when it has none.
    if (auto* self = dynamic_cast<BTimeSource*>(target)) {
      self->Acquire();
      return self;
    }
    BTimeSource* timeSource = target->TimeSource();
    if (timeSource) timeSource->Acquire();
    return timeSource;
  }
}

status_t BMediaRoster::StartNode(const media_node& node, bigtime_t atPerformanceTime) {
  if (node.port < 0) return B_MEDIA_BAD_NODE;
  status_t status;
  // Time sources get a time-source op and other nodes get the node message. Both are one-way
  // writes, so B_OK means the message was sent, not acted on.
  if (node.kind & B_TIME_SOURCE) {
    TimeSourceOpRequest request{BTimeSource::B_TIMESOURCE_START, atPerformanceTime, 0};
    status = write_port_etc(node.port, kTimeSourceOp, &request, sizeof(request), kReplyTimeout);
  } else {
    StartRequest request{atPerformanceTime};
    status = write_port_etc(node.port, kNodeStart, &request, sizeof(request), kReplyTimeout);
  }
  // B_BAD_PORT_ID means the node's port is gone, and it is reported as a bad node.
  return status == B_BAD_PORT_ID ? B_MEDIA_BAD_NODE : status;
}

status_t BMediaRoster::StopNode(const media_node& node, bigtime_t atPerformanceTime,
                                bool immediate) {
  if (node.port < 0) return B_MEDIA_BAD_NODE;
  status_t status;
  if (node.kind & B_TIME_SOURCE) {
    TimeSourceOpRequest request{immediate ? BTimeSource::B_TIMESOURCE_STOP_IMMEDIATELY
                                          : BTimeSource::B_TIMESOURCE_STOP,
                                atPerformanceTime, 0};
    status = write_port_etc(node.port, kTimeSourceOp, &request, sizeof(request), kReplyTimeout);
  } else {
    StopRequest request{atPerformanceTime, immediate};
    status = write_port_etc(node.port, kNodeStop, &request, sizeof(request), kReplyTimeout);
  }
  return status == B_BAD_PORT_ID ? B_MEDIA_BAD_NODE : status;
}

status_t BMediaRoster::SeekNode(const media_node& node, bigtime_t toMediaTime,
                                bigtime_t atPerformanceTime) {
  if (node.port < 0) return B_MEDIA_BAD_NODE;
  status_t status;
  if (node.kind & B_TIME_SOURCE) {
    // For a time source, the media time goes last in the request.
    TimeSourceOpRequest request{BTimeSource::B_TIMESOURCE_SEEK, atPerformanceTime, toMediaTime};
    status = write_port_etc(node.port, kTimeSourceOp, &request, sizeof(request), kReplyTimeout);
  } else {
    SeekRequest request{toMediaTime, atPerformanceTime};
    status = write_port_etc(node.port, kNodeSeek, &request, sizeof(request), kReplyTimeout);
  }
  return status == B_BAD_PORT_ID ? B_MEDIA_BAD_NODE : status;
}

status_t BMediaRoster::GetParameterWebFor(const media_node& node, BParameterWeb** web) {
  if (web == nullptr) return B_BAD_VALUE;
  *web = nullptr;
  if (!(node.kind & B_CONTROLLABLE)) return B_MEDIA_BAD_NODE;
  GetWebRequest request{-1};
  GetWebReply reply{B_ERROR, nullptr};
  status_t status = Query(node.port, kControllableGetWeb, request, &reply);
  // On a failed query *web stays null. After a delivered reply, the reply's web and status are
  // passed on as they came.
  if (status != B_OK) return status == B_BAD_PORT_ID ? B_MEDIA_BAD_NODE : status;
  *web = reply.web;
  return reply.status;
}

status_t BMediaRoster::StartWatching(media_watcher watcher, int32* token) {
  if (!watcher) return B_BAD_VALUE;
  std::lock_guard<std::mutex> lock(fWatchersLock);
  // Tokens only count up here, so stopping an old token cannot remove a newer watcher.
  int32 id = fNextWatcher++;
  fWatchers[id] = std::move(watcher);
  if (token) *token = id;
  return B_OK;
}

status_t BMediaRoster::StopWatching(int32 token) {
  std::lock_guard<std::mutex> lock(fWatchersLock);
  // An unknown or already stopped token gives B_BAD_VALUE.
  return fWatchers.erase(token) ? B_OK : B_BAD_VALUE;
}

void BMediaRoster::Broadcast(int32 what, const media_node& node) {
  std::vector<media_watcher> watchers;
  {
    std::lock_guard<std::mutex> lock(fWatchersLock);
    // Watchers are copied out and called after the lock is dropped, so a watcher may start or stop
    // watching from its callback. A watcher stopped meanwhile may still get this one call.
    for (const auto& [id, watcher] : fWatchers) watchers.push_back(watcher);
  }
  for (const auto& watcher : watchers) watcher(what, node);
}
