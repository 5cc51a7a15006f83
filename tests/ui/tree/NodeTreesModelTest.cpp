// The node model's behaviours: lazy initialisation during walks, both walk
// orders, notifications and their coalescing, check states, errors,
// assertion texts, scrolling, and handlers that act while nodes come and go.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "NodeTreesTestSupport.h"
#include "platform/gui/Forms.h"
#include "platform/gui/Menus.h"

namespace px::test {
namespace {

// Reads the tree's whole auto-option set as a value, adds or removes the one option and writes the
// set back, since changing the local copy alone would leave the tree as it was; the tests mostly
// use it to turn auSort off so siblings keep the order they were made in.
void setAuto(TBaseNodeTree& tree, TTreeAutoOption option, bool on) {
  TNTAutoOptions o = tree.Options().AutoOptions();
  if (on)
    o.Include(option);
  else
    o.Exclude(option);
  tree.Options().SetAutoOptions(o);
}

// Same read, change and write-back as setAuto, for the paint options; the tests use it for
// poChildrenAbove and poShowFilteredNodes.
void setPaint(TBaseNodeTree& tree, TTreePaintOption option, bool on) {
  TNTPaintOptions o = tree.Options().PaintOptions();
  if (on)
    o.Include(option);
  else
    o.Exclude(option);
  tree.Options().SetPaintOptions(o);
}

// A lazily built tree: every node has three children down to level 2; the
// init handler counts its calls per node and may answer filtered/expanded.
struct LazyTree : HostedTree {
  // Init calls per node, so a test can check that no node was initialised twice.
  std::map<PNTNode, int> inits;
  // Optional hook run after the level check, letting a test add init states such as filtered or
  // expanded without replacing the init handler.
  std::function<void(PNTNode, TNTNodeInitStates&)> extra;
  LazyTree() {
    setAuto(*tree, auSort, false);
    // Nodes on levels 0 and 1 announce children and every children query answers 3, so a full
    // initialising walk yields 3 + 9 + 27 = 39 nodes.
    tree->OnNodeInit = [this](TBaseNodeTree* sender, PNTNode, PNTNode node, TNTNodeInitStates& states) {
      ++inits[node];
      if (sender->GetNodeLevel(node) < 2) states.Include(isHasChildren);
      if (extra) extra(node, states);
    };
    tree->OnChildrenInit = [](TBaseNodeTree*, PNTNode, Cardinal& count) { count = 3; };
    tree->SetRootNodeCount(3);
  }
};

// Set after both handlers are in place; the first test shows that making the three root nodes this
// way initialises none of them.
TEST(NodeTreeWalks, InitialisingWalksInitialiseEachNodeOnceAndNoInitWalksNone) {
  LazyTree t;
  TBaseNodeTree& tree = *t.tree;
  // NoInit walks see only the three top-level nodes and initialise nothing.
  int seen = 0;
  for (PNTNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) ++seen;
  EXPECT_EQ(seen, 3);
  // The displayed NoInit walk adds the same three nodes again, taking seen from 3 to 6; without
  // initialisation no child is known, so nothing deeper is reached.
  for (PNTNode n = tree.GetFirstVisibleNoInit(); n; n = tree.GetNextVisibleNoInit(n)) ++seen;
  EXPECT_EQ(seen, 6);
  EXPECT_TRUE(t.inits.empty());

  // The initialising walk creates children on demand: 3 + 9 + 27 nodes.
  int walked = 0;
  for (PNTNode n = tree.GetFirst(); n; n = tree.GetNext(n)) ++walked;
  EXPECT_EQ(walked, 39);
  EXPECT_EQ(t.inits.size(), 39u);
  for (auto& [node, count] : t.inits) EXPECT_EQ(count, 1);
  // A second walk initialises nothing again; backwards neither.
  for (PNTNode n = tree.GetLast(); n; n = tree.GetPrevious(n)) --walked;
  EXPECT_EQ(walked, 0);
  for (auto& [node, count] : t.inits) EXPECT_EQ(count, 1);
  ExpectConsistent(tree);
}

TEST(NodeTreeWalks, ChildrenAboveOrders) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  PNTNode a = tree.AddChild(nullptr);
  PNTNode a1 = tree.AddChild(a);
  PNTNode a2 = tree.AddChild(a);
  PNTNode b = tree.AddChild(nullptr);
  // a is expanded before poChildrenAbove is turned on, so a1 and a2 are displayed and the walks
  // below show where they fall.
  tree.ToggleNode(a);
  setPaint(tree, poChildrenAbove, true);

  struct Case {
    const char* name;
    std::function<PNTNode(PNTNode)> step;
    PNTNode first;
    std::vector<PNTNode> expected;
  };
  // Each case gives a start node, a step and the expected sequence; the boolean argument true asks
  // for the children-above order, in which a parent follows its children, while false gives the
  // plain parent-first order.
  std::vector<Case> cases = {
      {"tree order", [&](PNTNode n) { return tree.GetNext(n, true); }, tree.GetFirst(true), {a1, a2, a, b}},
      {"normal order", [&](PNTNode n) { return tree.GetNext(n, false); }, tree.GetFirst(false), {a, a1, a2, b}},
      {"displayed", [&](PNTNode n) { return tree.GetNextVisible(n, true); }, tree.GetFirstVisible(nullptr, true),
       {a1, a2, a, b}},
      {"backwards", [&](PNTNode n) { return tree.GetPrevious(n, true); }, tree.GetLast(nullptr, true), {b, a, a2, a1}},
      {"displayed backwards", [&](PNTNode n) { return tree.GetPreviousVisible(n, true); },
       tree.GetLastVisible(nullptr, true), {b, a, a2, a1}},
  };
  for (const Case& c : cases) {
    std::vector<PNTNode> got;
    for (PNTNode n = c.first; n; n = c.step(n)) got.push_back(n);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // The comparison follows the same switch: in the children-above order a1 comes before a (-1), in
  // normal order after it (1).
  EXPECT_EQ(tree.CompareNodePositions(a1, a, true), -1);
  EXPECT_EQ(tree.CompareNodePositions(a1, a, false), 1);
  // Row tops follow the display order: the parent below its children.
  EXPECT_EQ(tree.GetDisplayRect(a, NoColumn, false).Top, 36);
  EXPECT_EQ(tree.GetDisplayRect(a1, NoColumn, false).Top, 0);
  ExpectConsistent(tree);
}

TEST(NodeTreeWalks, FilteredNodesAreSkippedUnlessShown) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  PNTNode a = tree.AddChild(nullptr);
  PNTNode a1 = tree.AddChild(a);
  PNTNode b = tree.AddChild(nullptr);
  tree.ToggleNode(a);
  // Filtering hides only a itself: a1 is still displayed, so the visible walk runs a1, b and the
  // count is 2.
  tree.SetFiltered(a, true);
  // A filtered parent is not displayed; its children still are.
  EXPECT_EQ(tree.GetFirstVisible(), a1);
  EXPECT_EQ(tree.GetNextVisible(a1), b);
  EXPECT_EQ(tree.VisibleCount(), 2u);
  // The third argument true makes the walk include filtered nodes, so it starts at a.
  EXPECT_EQ(tree.GetFirstVisible(nullptr, true, true), a);
  ExpectConsistent(tree);
  // Showing filtered nodes puts a back into the display and into VisibleCount; turning the option
  // off takes it out again, so the count is checked in both directions.
  setPaint(tree, poShowFilteredNodes, true);
  EXPECT_EQ(tree.GetFirstVisible(), a);
  EXPECT_EQ(tree.VisibleCount(), 3u);
  ExpectConsistent(tree);
  setPaint(tree, poShowFilteredNodes, false);
  EXPECT_EQ(tree.VisibleCount(), 2u);
  ExpectConsistent(tree);
}

TEST(NodeTreeHandlers, InitAnsweringFilteredOrExpandedAndEmptyChildren) {
  LazyTree t;
  TBaseNodeTree& tree = *t.tree;
  // Middle nodes are filtered, first nodes expand themselves, and the
  // children of every third node turn out to be none.
  t.extra = [&](PNTNode node, TNTNodeInitStates& states) {
    if (node->Index == 1) states.Include(isFilteredOut);
    if (node->Index == 0) states.Include(isExpanded);
  };
  // Replaces the answer of three children for the third top-level node only: it gets 0 children
  // although its init announced some, so the tree must drop its has-children flag.
  tree.OnChildrenInit = [](TBaseNodeTree* sender, PNTNode node, Cardinal& count) {
    count = node->Index == 2 && sender->GetNodeLevel(node) == 0 ? 0 : 3;
  };
  int displayed = 0;
  // The displayed walk initialises the nodes it reaches; the empty full walk after it initialises
  // the rest, so the inits map then covers the whole tree.
  for (PNTNode n = tree.GetFirstVisible(); n; n = tree.GetNextVisible(n)) ++displayed;
  for (PNTNode n = tree.GetFirst(); n; n = tree.GetNext(n)) {
  }
  ExpectConsistent(tree);
  PNTNode third = tree.GetFirstChildNoInit(nullptr)->NextSibling->NextSibling;
  EXPECT_EQ(third->ChildCount, 0u);
  EXPECT_FALSE(third->Has(nsHasChildren));
  EXPECT_GT(displayed, 0);
  // No node may be initialised twice, whether it was first reached by the displayed walk or by the
  // full walk.
  for (auto& [node, count] : t.inits) EXPECT_EQ(count, 1);
  tree.Clear();
  ExpectConsistent(tree);
  EXPECT_EQ(tree.VisibleCount(), 0u);
}

TEST(NodeTreeHandlers, FreeHandlerReadsObjectsKeptInNodeData) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  // Each node gets room for one std::string, built in place by the init handler and destroyed by
  // hand in the free handler.
  tree.SetNodeDataSize(sizeof(std::string));
  std::vector<std::string> freed;
  tree.OnNodeInit = [](TBaseNodeTree* sender, PNTNode, PNTNode node, TNTNodeInitStates&) {
    // Placement new is needed because the node data is raw memory; a text this long makes the
    // string own heap memory, so a skipped destructor call would leak it.
    new (sender->GetNodeData(node)) std::string("node number " + std::to_string(node->Index) + " with a long text");
  };
  tree.OnNodeFree = [&](TBaseNodeTree* sender, PNTNode node) {
    // The text is copied into freed before the string is destroyed, so the test can see which
    // nodes went and in what order.
    auto* text = sender->GetNodeData<std::string>(node);
    freed.push_back(*text);
    text->~basic_string();
  };
  tree.SetRootNodeCount(5);
  // Each top-level node gets as many children as its index: 0 + 1 + 2 + 3 + 4 = 10 children, 15
  // nodes in all; the walk after it initialises every one, so each holds a string.
  for (PNTNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n)) tree.SetChildCount(n, n->Index);
  for (PNTNode n = tree.GetFirst(); n; n = tree.GetNext(n)) {
  }
  PNTNode second = tree.GetFirstChildNoInit(nullptr)->NextSibling;
  // The second top-level node has one child, so deleting it frees two nodes; freed.back() being
  // the parent's text shows the child is freed first.
  tree.DeleteNode(second);
  EXPECT_EQ(freed.size(), 2u);  // the node and its one child
  EXPECT_EQ(freed.back(), "node number 1 with a long text");
  ExpectConsistent(tree);
  // Clear frees the remaining 13 nodes, bringing the count to 15.
  tree.Clear();
  EXPECT_EQ(freed.size(), 15u);
  ExpectConsistent(tree);
}

// A flat list is freed in one step only when nothing asks for its rows one
// by one: with a free handler every row still reaches it.
TEST(NodeTreeHandlers, FreeHandlerSeesEveryRowOfAClearedFlatList) {
  for (bool handler : {false, true}) {
    HostedTree t;
    TBaseNodeTree& tree = *t.tree;
    size_t freed = 0;
    // The same steps run without a handler, where freed must stay 0, and with one that counts each
    // call.
    if (handler) tree.OnNodeFree = [&](TBaseNodeTree*, PNTNode) { ++freed; };
    tree.SetRootNodeCount(3000);
    // Only the first row is asked for, so of the 3000 rows just one is initialised.
    tree.GetFirstChild(nullptr);  // initialised rows and uninitialised ones
    tree.Clear();
    EXPECT_EQ(freed, handler ? 1u : 0u);  // the handler hears of initialised rows only
    tree.SetRootNodeCount(2500);
    // Walking the siblings initialises all 2500 rows, so the second Clear reports 2500 more, 2501
    // in all.
    for (PNTNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n)) {
    }
    tree.Clear();
    EXPECT_EQ(freed, handler ? 2501u : 0u);
    ExpectConsistent(tree);
    // 4000 rows are above the 2000 beyond which the position cache is kept, so the list made after
    // the clears gets one as well.
    tree.SetRootNodeCount(4000);
    ExpectConsistent(tree);
  }
}

TEST(NodeTreeNotifications, NestedBracketsGiveOneStructureChange) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  std::vector<std::pair<PNTNode, TChangeReason>> changes;
  std::vector<TNTUpdateState> updates;
  tree.OnStructureChanged = [&](TBaseNodeTree*, PNTNode node, TChangeReason reason) {
    changes.emplace_back(node, reason);
  };
  tree.OnUpdateStateChanged = [&](TBaseNodeTree*, TNTUpdateState s) { updates.push_back(s); };
  // Structure changes inside nested update brackets wait for the outermost EndUpdate: closing the
  // inner bracket reports nothing, and the two added children arrive as a single crChildAdded.
  tree.BeginUpdate();
  tree.BeginUpdate();
  PNTNode a = tree.AddChild(nullptr);
  tree.AddChild(a);
  tree.EndUpdate();
  EXPECT_TRUE(changes.empty());
  tree.EndUpdate();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].second, crChildAdded);
  // The update-state handler hears the outer bracket as usBegin and usEnd and each inner
  // BeginUpdate and EndUpdate as usUpdate.
  EXPECT_EQ(updates, (std::vector<TNTUpdateState>{usBegin, usUpdate, usUpdate, usEnd}));
  // Redraw went off once and on once.
  EXPECT_EQ(t.host.Count(TRecordingNodeTreeHost::hcSetRedraw), 2u);
  // After the outer bracket the host's redraw flag is back on.
  EXPECT_TRUE(t.host.Redraw);
}

TEST(NodeTreeNotifications, ChangeDelayCoalescesThroughTheTimers) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  tree.SetRootNodeCount(3);
  std::vector<PNTNode> changed;
  std::vector<TChangeReason> reasons;
  tree.OnChangeNotify = [&](TBaseNodeTree*, PNTNode node) { changed.push_back(node); };
  tree.OnStructureChanged = [&](TBaseNodeTree*, PNTNode, TChangeReason reason) { reasons.push_back(reason); };
  // With a delay set, change notices wait for ChangeTimer; the host calls are cleared so the
  // counts below see only this part.
  tree.ChangeDelay = 100;
  t.host.ClearCalls();

  PNTNode first = tree.GetFirst();
  PNTNode second = tree.GetNext(first);
  // Two selections in a row: the first starts the timer, the second stops and restarts it, and
  // when it fires only the last changed node, second, is reported.
  tree.AddToSelection(first);
  tree.AddToSelection(second);
  EXPECT_TRUE(changed.empty());
  ASSERT_TRUE(t.host.TimerRunning(ChangeTimer));
  EXPECT_EQ(t.host.Timers[ChangeTimer], 100u);
  // The second change restarted the timer: stop then start again.
  EXPECT_EQ(t.host.CallsOf(TRecordingNodeTreeHost::hcStartTimer).size(), 2u);
  EXPECT_GE(t.host.CallsOf(TRecordingNodeTreeHost::hcStopTimer).size(), 1u);
  tree.TimerFired(ChangeTimer);
  EXPECT_EQ(changed, std::vector<PNTNode>{second});
  EXPECT_FALSE(t.host.TimerRunning(ChangeTimer));
  // Firing the timer also stops it and clears stChangePending, so nothing is left waiting.
  EXPECT_FALSE(tree.TreeStates().Contains(stChangePending));

  // Two structure changes with different reasons merge into one.
  tree.AddChild(nullptr);
  // An add and a delete give two different reasons; held on StructureChangeTimer, they come out as
  // one crAccumulated when it fires.
  tree.DeleteNode(tree.GetLastChildNoInit(nullptr));
  EXPECT_TRUE(reasons.empty());
  ASSERT_TRUE(t.host.TimerRunning(StructureChangeTimer));
  tree.TimerFired(StructureChangeTimer);
  EXPECT_EQ(reasons, std::vector<TChangeReason>{crAccumulated});

  // Immediate changes bypass the timer.
  tree.ChangeTreeState({stChangeImmediate}, {});
  // With stChangeImmediate set the removal is reported at once, with no timer tick.
  tree.RemoveFromSelection(first);
  EXPECT_EQ(changed.back(), first);
}

TEST(NodeTreeNotifications, StateChangeEventOnlyForRealChanges) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  int events = 0;
  tree.OnTreeStateChange = [&](TBaseNodeTree*, TNTTreeStates, TNTTreeStates) { ++events; };
  // The event fires only when the state set really changes: entering stScrolling again while it is
  // set, and leaving stPainting while it is not, adds no event.
  tree.ChangeTreeState({stScrolling}, {});
  EXPECT_EQ(events, 1);
  tree.ChangeTreeState({stScrolling}, {stPainting});  // nothing new, nothing to leave
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(tree.TreeStates().Contains(stScrolling));
  tree.ChangeTreeState({}, {stScrolling});
  EXPECT_EQ(events, 2);
  EXPECT_FALSE(tree.TreeStates().Contains(stScrolling));
}

TEST(NodeTreeChecks, TriStateTrackingAndRadioGroups) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  PNTNode parent = tree.AddChild(nullptr);
  std::vector<PNTNode> kids;
  for (int i = 0; i < 3; ++i) kids.push_back(tree.AddChild(parent));
  tree.SetCheckType(parent, ctTriStateCheckBox);
  for (PNTNode k : kids) tree.SetCheckType(k, ctCheckBox);
  std::vector<PNTNode> checkedEvents;
  tree.OnNodeChecked = [&](TBaseNodeTree*, PNTNode n) { checkedEvents.push_back(n); };

  struct Step {
    PNTNode node;
    TCheckState value;
    std::vector<TCheckState> kids;
    TCheckState parent;
  };
  // Short names for the states in the table; each step clicks one node to a value and gives the
  // expected states of the three kids and of the tri-state parent.
  const TCheckState U = csUncheckedNormal, C = csCheckedNormal, M = csMixedNormal;
  // Kids checked one at a time leave the parent mixed until all three are checked; a click on the
  // parent pushes its state down to every kid; unchecking one kid afterwards makes the parent
  // mixed again.
  std::vector<Step> steps = {
      {kids[0], C, {C, U, U}, M},
      {kids[1], C, {C, C, U}, M},
      {kids[2], C, {C, C, C}, C},
      {parent, U, {U, U, U}, U},
      {parent, C, {C, C, C}, C},
      {kids[1], U, {C, U, C}, M},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    tree.DoCheckClick(steps[i].node, steps[i].value);
    for (size_t k = 0; k < kids.size(); ++k) EXPECT_EQ(tree.CheckState(kids[k]), steps[i].kids[k]) << "step " << i;
    EXPECT_EQ(tree.CheckState(parent), steps[i].parent) << "step " << i;
  }
  // After the clicks no propagation state may remain set.
  EXPECT_FALSE(tree.TreeStates().Contains(stCheckPropagation));
  EXPECT_FALSE(checkedEvents.empty());

  // Radio buttons: checking one unchecks its radio siblings.
  PNTNode group = tree.AddChild(nullptr);
  std::vector<PNTNode> radios;
  for (int i = 0; i < 3; ++i) {
    radios.push_back(tree.AddChild(group));
    tree.SetCheckType(radios.back(), ctRadioButton);
  }
  tree.SetCheckState(radios[0], C);
  // Checking the third radio unchecks the first, which was checked, and leaves the second
  // unchecked.
  tree.SetCheckState(radios[2], C);
  EXPECT_EQ(tree.CheckState(radios[0]), U);
  EXPECT_EQ(tree.CheckState(radios[1]), U);
  EXPECT_EQ(tree.CheckState(radios[2]), C);
}

TEST(NodeTreeChecks, NestedChangeOfANodeBeingCheckedIsRefused) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  PNTNode parent = tree.AddChild(nullptr);
  PNTNode kid = tree.AddChild(parent);
  tree.SetCheckType(parent, ctTriStateCheckBox);
  tree.SetCheckType(kid, ctCheckBox);
  // While the parent's change propagates to its child, the child's checking
  // handler tries to change the parent again.
  int nestedCalls = 0;
  bool nestedResult = true;
  // The handler runs for the kid while the parent's click is being pushed down; its nested
  // DoSetCheckState on the parent must be refused with false, leaving both nodes checked.
  tree.OnNodeChecking = [&](TBaseNodeTree* sender, PNTNode n, TCheckState&, bool&) {
    if (n == kid) {
      ++nestedCalls;
      nestedResult = sender->DoSetCheckState(parent, csMixedNormal);
    }
  };
  EXPECT_TRUE(tree.DoCheckClick(parent, csCheckedNormal));
  // The nested attempt was made exactly once, so the refusal came from the change in progress and
  // not from the handler never being reached.
  EXPECT_EQ(nestedCalls, 1);
  EXPECT_FALSE(nestedResult);
  EXPECT_EQ(tree.CheckState(parent), csCheckedNormal);
  EXPECT_EQ(tree.CheckState(kid), csCheckedNormal);
  // A refusing handler leaves the node alone; read-only refuses without asking.
  tree.OnNodeChecking = [](TBaseNodeTree*, PNTNode, TCheckState&, bool& allowed) { allowed = false; };
  EXPECT_FALSE(tree.DoCheckClick(kid, csUncheckedNormal));
  EXPECT_EQ(tree.CheckState(kid), csCheckedNormal);
  // The handler is removed before moReadOnly is set, so the next refusal can only come from the
  // read-only option.
  tree.OnNodeChecking = nullptr;
  TNTMiscOptions m = tree.Options().MiscOptions();
  m.Include(moReadOnly);
  tree.Options().SetMiscOptions(m);
  EXPECT_FALSE(tree.DoCheckClick(kid, csUncheckedNormal));
  EXPECT_EQ(tree.CheckState(kid), csCheckedNormal);
}

TEST(NodeTreeErrors, MoveIntoOwnSubtreeAndUserDataTooSmall) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  PNTNode a = tree.AddChild(nullptr);
  PNTNode a1 = tree.AddChild(a);
  PNTNode a11 = tree.AddChild(a1);
  try {
    // a11 is a's grandchild, so moving a under it would make a its own ancestor; the call must
    // raise ENodeTreeError with help context 2001 and leave the parent links as they were.
    tree.MoveTo(a, a11, amAddChildLast, false);
    FAIL() << "no error";
  } catch (const ENodeTreeError& e) {
    EXPECT_EQ(e.HelpContext, 2001);
    EXPECT_STREQ(e.what(), "Target node cannot be a child node of the node to be moved.");
  }
  EXPECT_EQ(a1->Parent, a);
  EXPECT_EQ(a11->Parent, a1);
  ExpectConsistent(tree);

  // With 4 bytes of node data AddChild cannot store the value it is given and raises with help
  // context 2008.
  tree.SetNodeDataSize(4);
  int value = 7;
  try {
    tree.AddChild(nullptr, &value);
    FAIL() << "no error";
  } catch (const ENodeTreeError& e) {
    EXPECT_EQ(e.HelpContext, 2008);
    EXPECT_STREQ(e.what(), "Cannot set initial user data because there is not enough user data space allocated.");
  }
  // With 8 bytes the call succeeds; the node data then holds the pointer that was passed in, and
  // nsDataSet marks the data as given.
  tree.SetNodeDataSize(8);
  PNTNode withData = tree.AddChild(nullptr, &value);
  EXPECT_EQ(*tree.GetNodeData<int*>(withData), &value);
  EXPECT_TRUE(withData->Has(nsDataSet));
}

TEST(NodeTreeErrors, AssertionTexts) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  PNTNode a = tree.AddChild(nullptr);
  HostedTree other;
  // A node of a second tree, so MoveTo can be called with a source node the first tree does not
  // contain.
  PNTNode foreign = other.tree->AddChild(nullptr);
  PNTNode root = tree.RootNode();
  struct Case {
    std::function<void()> call;
    const char* message;
  };
  // Each case must raise EAssertionFailed with exactly this message; a call that returns normally
  // is reported with the expected text.
  std::vector<Case> cases = {
      {[&] { tree.GetNext(root); }, "Node must not be the hidden root node."},
      {[&] { tree.GetDisplayRect(nullptr, NoColumn, false); }, "Node must not be nil."},
      {[&] { tree.ToggleNode(nullptr); }, "Node must not be nil."},
      {[&] { tree.CompareNodePositions(nullptr, a); }, "Nodes must never be nil."},
      {[&] { tree.FullyVisible(nullptr); }, "Invalid parameter."},
      {[&] { tree.GetNextSibling(root); }, "Invalid parameter."},
      {[&] { tree.UnlinkNode(root, false, false); }, "Node must neither be nil nor the root node."},
      {[&] { tree.LevelDifference(nullptr, a); }, "Both nodes must be Assigned."},
      {[&] { tree.EndOperation(okSortNode); }, "EndOperation must not be called when no operation in progress."},
      {[&] { tree.AllocateInternalDataArea(4); }, "Internal data allocation must be done before any node is created."},
      {[&] { tree.EditNode(a, 3); }, "Column must be a valid column index (-1 if no header is shown)."},
      {[&] { tree.MoveTo(foreign, a, amAddChildLast, false); }, "The source tree must contain the source node."},
      {[&] {
         // stIterating is set by hand so that DeleteNode sees a walk in progress.
         tree.ChangeTreeState({stIterating}, {});
         tree.DeleteNode(a);
       },
       "Deleting nodes during tree iteration leads to invalid pointers."},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no assertion: " << c.message;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(e.AssertMessage(), c.message);
    }
  }
  // The case above leaves stIterating set, so it is cleared here; the failed move must also have
  // left the foreign node under the other tree's root.
  tree.ChangeTreeState({}, {stIterating});
  EXPECT_EQ(foreign->Parent, other.tree->RootNode());
}

TEST(NodeTreeScrolling, OffsetsClampAndHostScrolls) {
  HostedTree t;  // client 200 x 100
  TBaseNodeTree& tree = *t.tree;
  // 100 rows of 18 pixels give a range of 1800; the vertical bar is shown with maximum 1800 and
  // page 101.
  tree.SetRootNodeCount(100);  // 1800 pixels
  EXPECT_EQ(tree.RangeY(), 1800);
  TNTScrollInfo bar = t.host.GetScrollInfo(sbVertical);
  EXPECT_TRUE(bar.Visible);
  EXPECT_EQ(bar.Max, 1800);
  EXPECT_EQ(bar.Page, 101u);
  t.host.ClearCalls();

  struct Step {
    int32_t request;
    int32_t offset;
    int32_t scrolled;  // dy given to the host, 0: no scroll
  };
  // Each step gives the requested offset, the resulting offset and the dy the host must scroll by:
  // -50 is taken as is; -5000 clamps to -(1800 - 100) = -1700, a move of -1650 from -50; -1700
  // again changes nothing; 10 clamps to 0, a move of 1700.
  std::vector<Step> steps = {{-50, -50, -50}, {-5000, -1700, -1650}, {-1700, -1700, 0}, {10, 0, 1700}};
  for (const Step& s : steps) {
    t.host.ClearCalls();
    // SetScrollOffset returns true only when the offset moved; each real move makes one host
    // scroll call whose B field is the dy, and the bar position ends at minus the offset.
    bool changed = tree.SetScrollOffset({0, s.request});
    EXPECT_EQ(changed, s.scrolled != 0) << s.request;
    EXPECT_EQ(tree.OffsetY(), s.offset) << s.request;
    auto scrolls = t.host.CallsOf(TRecordingNodeTreeHost::hcScroll);
    if (s.scrolled == 0) {
      EXPECT_TRUE(scrolls.empty());
    } else {
      ASSERT_EQ(scrolls.size(), 1u);
      EXPECT_EQ(scrolls[0].B, s.scrolled);
      EXPECT_EQ(t.host.GetScrollInfo(sbVertical).Pos, -s.offset);
    }
  }
  // Shrinking the content pulls the offset back into range.
  tree.SetOffsetY(-1700);
  // From -1700, 10 rows (180 pixels) leave at most 180 - 100 = 80 to scroll, so the offset is
  // pulled to -80; 3 rows (54 pixels) fit the client, so it goes to 0 and the bar is hidden.
  tree.SetRootNodeCount(10);  // 180 pixels: at most 80 to scroll
  EXPECT_EQ(tree.OffsetY(), -80);
  tree.SetRootNodeCount(3);
  EXPECT_EQ(tree.OffsetY(), 0);
  EXPECT_FALSE(t.host.GetScrollInfo(sbVertical).Visible);
  // Without a window nothing reaches the host.
  t.host.Handle = false;
  t.host.ClearCalls();
  tree.SetRootNodeCount(200);
  tree.SetOffsetY(-100);
  EXPECT_TRUE(t.host.Calls.empty());
}

TEST(NodeTreeScrolling, ScrollIntoViewExpandsAndScrolls) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  // Scroll on expand is off, so any scrolling here comes from ScrollIntoView alone.
  setAuto(tree, auScrollOnExpand, false);
  tree.SetRootNodeCount(20);
  PNTNode last = tree.GetLastChild(nullptr);
  PNTNode child = tree.AddChild(last);
  // child lies under the collapsed last row, so ScrollIntoView first expands that row and then
  // scrolls until the child's bottom meets the client's bottom at 100; GetNodeAt at y 95 then
  // finds the child.
  EXPECT_TRUE(tree.ScrollIntoView(child, false));
  EXPECT_TRUE(tree.Expanded(last));
  TRect r = tree.GetDisplayRect(child, NoColumn, false);
  EXPECT_EQ(r.Bottom, 100);
  EXPECT_EQ(tree.GetNodeAt(5, 95), child);
  // A second call finds the child already in view and returns false.
  EXPECT_FALSE(tree.ScrollIntoView(child, false));
}

// Scroll on expand: the last child comes into view below the node; with the
// children above, the view moves by their height so the node stays put.
TEST(NodeTreeScrolling, ScrollOnExpandBelowAndAbove) {
  for (bool above : {false, true}) {
    SCOPED_TRACE(above);
    HostedTree t;
    TBaseNodeTree& tree = *t.tree;
    setAuto(tree, auSort, false);
    setAuto(tree, auScrollOnExpand, true);
    setPaint(tree, poChildrenAbove, above);
    tree.SetRootNodeCount(20);
    PNTNode node = tree.GetFirstChild(nullptr);
    // Two steps to the next sibling from the first row reach the third row, index 2, covering 36
    // to 54.
    for (int i = 0; i < 2; ++i) node = tree.GetNextSibling(node);  // the third row: 36 to 54
    tree.SetChildCount(node, 3);
    const int32_t topBefore = tree.GetDisplayRect(node, NoColumn, false).Top;
    tree.SetExpanded(node, true);
    if (above) {
      // Above: the three children (54 pixels) are placed before the node, and the view scrolls by
      // their height so the node's top stays where it was.
      EXPECT_EQ(tree.OffsetY(), -54);
      EXPECT_EQ(tree.GetDisplayRect(node, NoColumn, false).Top, topBefore);
    } else {
      // Below: the node ends at 54 and its three children at 54 + 54 = 108 = 36 + 4 * 18; bringing
      // that bottom to the client bottom of 100 gives an offset of -8.
      EXPECT_EQ(tree.OffsetY(), -(36 + 4 * 18 - 100));  // the last child's bottom at the client's
    }
  }
}

// Node settings at their limits: a height of 0 means the standard 18, a data
// size below -1 is -1, and a new data size makes the nodes again, as many.
TEST(NodeTreeOperations, NodeSettingLimits) {
  struct Case {
    const char* name;
    std::function<void(TBaseNodeTree&)> change;
    std::function<void(TBaseNodeTree&)> check;
  } cases[] = {
      {"height 0", [](TBaseNodeTree& t) { t.SetDefaultNodeHeight(0); },
       [](TBaseNodeTree& t) { EXPECT_EQ(t.DefaultNodeHeight(), 18u); }},
      // Asked for (-1) only when a node is made: an empty tree keeps it.
      {"data size -5, empty tree",
       [](TBaseNodeTree& t) {
         // Clear empties the tree first, so -5 is stored as -1 without any node being made again.
         t.Clear();
         t.SetNodeDataSize(-5);
       },
       [](TBaseNodeTree& t) { EXPECT_EQ(t.NodeDataSize(), -1); }},
      {"data size 12",
       [](TBaseNodeTree& t) { t.SetNodeDataSize(12); },
       [](TBaseNodeTree& t) {
         EXPECT_EQ(t.NodeDataSize(), 12);
         // Setting a data size on a tree with nodes makes the four top-level nodes again; the
         // first node's two children are not made again, so the total stays at 4.
         EXPECT_EQ(t.RootNodeCount(), 4u);
         EXPECT_EQ(t.TotalCount(), 4u);  // the children went with the old nodes
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostedTree h;
    TBaseNodeTree& t = *h.tree;
    // Every case starts from the same tree: height 25, four rows, two children under the first.
    t.SetDefaultNodeHeight(25);
    t.SetRootNodeCount(4);
    t.SetChildCount(t.GetFirst(), 2);
    c.change(t);
    c.check(t);
    ExpectConsistent(t);
  }
}

// The popup-menu query climbs from the node to its ancestors while the
// handler leaves AskParent set and gives no menu.
TEST(NodeTreeOperations, PopupMenuQueryClimbsWhileAskParent) {
  HostedTree h;
  // a, its child b, b's child c.
  PNTNode chain[3] = {};
  // Each node is added under the one before it, giving the chain a, b, c.
  for (int i = 0; i < 3; ++i) chain[i] = h.tree->AddChild(i > 0 ? chain[i - 1] : nullptr);
  const PNTNode a = chain[0], b = chain[1], c = chain[2];
  // Only the menu's address is handed back by the handler.
  TPopupMenu menu(nullptr);
  // Each case says where the handler clears AskParent, where it gives the menu, how many nodes are
  // asked and whether HasPopupMenu reports a menu: climbing from c, to the top asks c, b and a;
  // clearing at b stops after 2; a menu from a comes after 3 asks; a menu at c ends at once.
  struct Case {
    const char* name;
    PNTNode stopAt;      // AskParent cleared here (nullptr: never)
    PNTNode menuAt;      // the menu given here (nullptr: none)
    int asked;
    bool gotMenu;
  } cases[] = {
      {"to the top", nullptr, nullptr, 3, false},
      {"stopped at the parent", b, nullptr, 2, false},
      {"menu from the grandparent", nullptr, a, 3, true},
      {"menu at once", nullptr, c, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<PNTNode> asked;
    h.tree->OnPopupMenuQuery = [&](TBaseNodeTree*, PNTNode node, TColumnIndex, TPoint, bool& askParent, TPopupMenu*& m) {
      asked.push_back(node);
      if (node == k.stopAt) askParent = false;
      if (node == k.menuAt) m = &menu;
    };
    EXPECT_EQ(h.tree->HasPopupMenu(c, NoColumn, TPoint{0, 0}), k.gotMenu);
    ASSERT_EQ(static_cast<int>(asked.size()), k.asked);
    // Each query begins at the node it was made for, c.
    EXPECT_EQ(asked.front(), c);
  }
}

// The animation loop: the callback gets a last call with step 0 and size 0,
// also after answering false, but not while the application terminates.
TEST(NodeTreeOperations, AnimationEndsWithTheFinishingCall) {
  struct Case {
    const char* name;
    bool answer, terminating;
    bool finished;
  } cases[] = {{"runs to the end", true, false, true},
               {"refused", false, false, true},
               {"terminating", true, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TApplication app;
    // Animate reads the global Application, so a fresh one is installed per case and removed
    // afterwards; Terminate puts it into the terminating state before the animation starts.
    Application = &app;
    if (k.terminating) app.Terminate();
    HostedTree h;
    std::vector<std::pair<Cardinal, Cardinal>> calls;
    // Animate is asked for 4 steps over a size of 8; the callback records each step and size pair
    // and answers true to go on or false to stop.
    h.tree->Animate(4, 8, [&](void*, Cardinal step, Cardinal size) {
      calls.emplace_back(step, size);
      return k.answer;
    }, nullptr);
    Application = nullptr;
    // The run counts as finished when the last recorded call is the step 0, size 0 call.
    const bool finished = !calls.empty() && calls.back() == std::make_pair(Cardinal{0}, Cardinal{0});
    EXPECT_EQ(finished, k.finished);
    // A callback that answers false at once gets just that call and then the finishing call, two
    // in all.
    if (!k.answer) {
      EXPECT_EQ(calls.size(), 2u);
    }
    // stAnimating is cleared in all three cases, including the one without a finishing call.
    EXPECT_FALSE(h.tree->TreeStates().Contains(stAnimating));
  }
}

// Export chaining: the tree stands in for the callback Target holds, notes
// that output was made and forwards; chaining twice changes nothing (the tree
// must not come to forward to itself) and unchaining gives the old one back.
TEST(NodeTreeOperations, ExportCallbackChaining) {
  HostedTree h;
  TBaseNodeTree& t = *h.tree;
  std::vector<std::pair<NativeInt, NativeInt>> got;
  TBaseNodeTree::TNTExportCallback target = [&](NativeInt a, NativeInt b) { got.emplace_back(a, b); };
  // Chaining replaces target with a callback of the tree that wraps the old one; chaining the same
  // variable again must not wrap the tree's own callback, so one call still reaches the recorder
  // once.
  t.ChainExportCallback(target);
  t.ChainExportCallback(target);
  EXPECT_FALSE(t.ExportOutput);
  target(1, 2);
  // Chaining alone writes nothing; only the call through target sets ExportOutput.
  EXPECT_TRUE(t.ExportOutput);
  ASSERT_EQ(got.size(), 1u);  // forwarded once, not through a second link
  EXPECT_EQ(got[0], std::make_pair(NativeInt{1}, NativeInt{2}));
  // Unchaining puts the recorder back in target, so the next call is recorded but leaves
  // ExportOutput false.
  t.UnchainExportCallback(target);
  t.ExportOutput = false;
  target(3, 4);
  EXPECT_FALSE(t.ExportOutput);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], std::make_pair(NativeInt{3}, NativeInt{4}));
  // Unchaining what is not chained leaves Target alone.
  t.UnchainExportCallback(target);
  ASSERT_TRUE(static_cast<bool>(target));
  // An empty callback chained still marks the output.
  TBaseNodeTree::TNTExportCallback empty;
  // Chaining an empty callback makes it callable: the call only sets ExportOutput, and unchaining
  // leaves it empty again.
  t.ChainExportCallback(empty);
  empty(0, 0);
  EXPECT_TRUE(t.ExportOutput);
  t.UnchainExportCallback(empty);
  EXPECT_FALSE(static_cast<bool>(empty));
}

// Assign copies the control's and the tree's settings.
TEST(NodeTreeOperations, AssignCopiesTheSettings) {
  HostedTree from, to;
  TBaseNodeTree& a = *from.tree;
  // images is declared after the two hosted trees and so is destroyed before them, which is why
  // both trees drop their reference to it at the end of the test.
  TImageList images(nullptr, 16, 16);
  a.SetBorderStyle(bsNone);
  a.SetBorderWidth(3);
  a.SetBevelKind(bkFlat);
  a.SetColor(clYellow);
  a.Font().SetName("DejaVu Serif");
  a.Hint = "tip";
  a.ShowHint = true;
  a.EditDelay = 77;
  a.AutoExpandDelay = 55;
  a.Colors().Set(TNTColors::GridLineColor, clRed);
  a.DefaultPasteMode = amInsertBefore;
  a.HintMode = 3;
  a.HintAnimation = 2;
  a.IncrementalSearchTimeout = 500;
  a.SetImages(&images);
  a.SetLineStyle(2);
  a.SelectionCurveRadius = 4;
  a.DrawSelectionMode = smBlendedRectangle;
  a.EmptyListMessage = u"nothing";
  a.ScrollBarOptions().SetVerticalIncrement(9);
  // The root node count is among the copied settings, so b gets five rows too.
  a.SetRootNodeCount(5);
  {
    // A 3 x 2 bitmap with two coloured pixels, so the copy can be compared pixel by pixel and told
    // apart from a blank picture of the same size.
    auto picture = std::make_unique<TBitmapGraphic>();
    picture->bitmap.SetSize(3, 2);
    picture->bitmap.SetPixelColor(0, 0, clRed);
    picture->bitmap.SetPixelColor(2, 1, clBlue);
    a.Background().SetGraphic(std::move(picture));
    a.BackgroundOffsetX = 4;
  }
  TBaseNodeTree& b = *to.tree;
  // The picture must arrive as a separate object with equal pixels, while the image list is shared
  // as the same pointer.
  b.Assign(&a);
  // The picture itself is copied, not only where it sits.
  ASSERT_NE(b.Background().Graphic(), nullptr);
  EXPECT_NE(b.Background().Graphic(), a.Background().Graphic());
  const TBitmap& copied = b.Background().Graphic()->AsBitmap();
  ASSERT_EQ(copied.Width(), 3);
  ASSERT_EQ(copied.Height(), 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x)
      EXPECT_EQ(copied.GetPixel(x, y), a.Background().Graphic()->AsBitmap().GetPixel(x, y)) << x << "," << y;
  EXPECT_EQ(copied.GetPixel(0, 0), clRed);
  EXPECT_EQ(b.BackgroundOffsetX, 4);
  EXPECT_EQ(b.BorderStyle(), bsNone);
  EXPECT_EQ(b.BorderWidth(), 3);
  EXPECT_EQ(b.BevelKind(), bkFlat);
  EXPECT_EQ(b.Color(), clYellow);
  EXPECT_EQ(b.Font().Name(), "DejaVu Serif");
  EXPECT_EQ(b.Hint, "tip");
  EXPECT_TRUE(b.ShowHint);
  EXPECT_EQ(b.EditDelay, 77u);
  EXPECT_EQ(b.AutoExpandDelay, 55u);
  EXPECT_EQ(b.Colors().Get(TNTColors::GridLineColor), clRed);
  EXPECT_EQ(b.DefaultPasteMode, amInsertBefore);
  EXPECT_EQ(b.HintMode, 3);
  EXPECT_EQ(b.HintAnimation, 2);
  EXPECT_EQ(b.IncrementalSearchTimeout, 500u);
  EXPECT_EQ(b.Images(), &images);
  EXPECT_EQ(b.LineStyle(), 2);
  EXPECT_EQ(b.SelectionCurveRadius, 4);
  EXPECT_EQ(b.DrawSelectionMode, smBlendedRectangle);
  EXPECT_EQ(b.EmptyListMessage, u"nothing");
  EXPECT_EQ(b.VerticalIncrement, 9);
  EXPECT_EQ(b.RootNodeCount(), 5u);
  a.SetImages(nullptr);
  b.SetImages(nullptr);
}

// Mended faults of the bookkeeping.
// Collapsing the node expanded last takes its displayed count from the
// expansion unless the display changed since: each change here (between
// expanding and collapsing, or from the expanded handler) changes that count.
TEST(NodeTreeWalks, CollapsingAfterChangesInsideTheExpandedBranchKeepsTheVisibleCount) {
  // Finds a child of the second top-level node, the branch, by its index; each change below
  // targets child 7 and alters how many nodes the expanded branch displays.
  auto child = [](TBaseNodeTree& t, Cardinal index) {
    PNTNode n = t.GetFirstChildNoInit(t.GetFirstChildNoInit(nullptr)->NextSibling);
    while (n && n->Index != index) n = n->NextSibling;
    return n;
  };
  const std::vector<std::pair<const char*, std::function<void(TBaseNodeTree&)>>> changes = {
      {"none", [](TBaseNodeTree&) {}},
      {"deleted", [&](TBaseNodeTree& t) { t.DeleteNode(child(t, 7)); }},
      {"hidden", [&](TBaseNodeTree& t) { t.SetVisible(child(t, 7), false); }},
      {"filtered", [&](TBaseNodeTree& t) { t.SetFiltered(child(t, 7), true); }},
      {"grandchildren", [&](TBaseNodeTree& t) {
         // Child 7 gets four children and is expanded, adding four displayed nodes inside the
         // branch.
         t.SetChildCount(child(t, 7), 4);
         t.SetExpanded(child(t, 7), true);
       }},
      {"added", [&](TBaseNodeTree& t) { t.AddChild(child(t, 7)->Parent); }},
      {"moved out", [&](TBaseNodeTree& t) { t.MoveTo(child(t, 7), t.GetFirstChildNoInit(nullptr), amInsertBefore, false); }},
  };
  for (bool fromHandler : {false, true}) {
    for (const auto& [name, change] : changes) {
      SCOPED_TRACE(std::string(name) + (fromHandler ? " in the expanded handler" : " after expanding"));
      HostedTree t;
      TBaseNodeTree& tree = *t.tree;
      setAuto(tree, auSort, false);
      tree.SetRootNodeCount(3);
      // The branch is the middle of three top-level nodes and gets 3000 children.
      PNTNode branch = tree.GetFirstChildNoInit(nullptr)->NextSibling;
      tree.SetChildCount(branch, 3000);
      // In the handler case the change runs from OnNodeExpanded during the expansion; the
      // init-capture copies the change into the lambda, and the handler is removed straight after
      // so later expansions run without it.
      if (fromHandler) tree.OnNodeExpanded = [&, change = change](TBaseNodeTree* t, PNTNode) { change(*t); };
      tree.SetExpanded(branch, true);
      tree.OnNodeExpanded = nullptr;
      if (!fromHandler) change(tree);
      ExpectConsistent(tree);
      tree.SetExpanded(branch, false);
      ExpectConsistent(tree);
      // Collapsed, the branch hides all its children, leaving the three top-level nodes; a node
      // moved out of the branch sits at top level and makes four.
      EXPECT_EQ(tree.VisibleCount(), name == std::string("moved out") ? 4u : 3u);
      // A second expand and collapse with no change between them checks the count taken from an
      // unchanged expansion as well.
      tree.SetExpanded(branch, true);
      tree.SetExpanded(branch, false);
      ExpectConsistent(tree);
    }
  }
}

TEST(NodeTreeFaults, LinkingInsideCollapsedBranchBalancesHeights) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  PNTNode a = tree.AddChild(nullptr);
  PNTNode b = tree.AddChild(a);
  tree.AddChild(b);
  tree.ToggleNode(a);
  tree.ToggleNode(b);
  // Collapsing a after expanding b leaves b expanded inside a collapsed parent, where inserting
  // and deleting c must still keep the heights of both levels right.
  tree.ToggleNode(a);  // b stays expanded inside the collapsed a
  PNTNode c = tree.InsertNode(b, amAddChildLast);
  ExpectConsistent(tree);
  tree.DeleteNode(c);
  ExpectConsistent(tree);
  // Once c is gone, b's subtree is b and its one child, 2 * 18 = 36, and expanding a displays a, b
  // and that child.
  EXPECT_EQ(b->SubtreeHeight, 36u);
  tree.ToggleNode(a);
  EXPECT_EQ(tree.VisibleCount(), 3u);
  ExpectConsistent(tree);
}

TEST(NodeTreeFaults, NodeHeightIsClampedToSixteenBits) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  PNTNode a = tree.AddChild(nullptr);
  PNTNode a1 = tree.AddChild(a);
  tree.ToggleNode(a);
  // The height is clamped to 0 to 65535: 70000 becomes 65535 and -5 becomes 0, and the parent's
  // subtree height follows, 18 + 65535 and then 18.
  tree.SetNodeHeight(a1, 70000);
  EXPECT_EQ(a1->NodeHeight, 65535);
  EXPECT_EQ(a->SubtreeHeight, 18u + 65535u);
  tree.SetNodeHeight(a1, -5);
  EXPECT_EQ(a1->NodeHeight, 0);
  EXPECT_EQ(a->SubtreeHeight, 18u);
  ExpectConsistent(tree);
}

TEST(NodeTreeOperations, DeletingSelectedNodesKeepsIndexesDense) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  setAuto(tree, auSort, false);
  TNTSelectionOptions s = tree.Options().SelectionOptions();
  s.Include(slMultiSelect);
  tree.Options().SetSelectionOptions(s);
  tree.SetRootNodeCount(8);
  PNTNode n = tree.GetFirst();
  PNTNode parentOfSelected = n;
  // The first row gets one child, which is selected along with rows 0, 3 and 6 by the loop below.
  tree.AddChild(parentOfSelected);
  tree.SetSelected(tree.GetFirstChild(parentOfSelected), true);
  for (int i = 0; n; n = tree.GetNextSibling(n), ++i)
    if (i % 3 == 0) tree.SetSelected(n, true);
  // With true, nodes inside a selected parent are left out, so the child under row 0 is dropped: 3
  // instead of 4.
  EXPECT_EQ(tree.GetSortedSelection(true).size(), 3u);   // the selected child is inside a selected parent
  EXPECT_EQ(tree.GetSortedSelection(false).size(), 4u);
  // Deleting removes rows 0, 3 and 6 together with the child under row 0, so 5 of the 8 rows stay,
  // and their indexes must be renumbered 0 to 4 with no gap.
  tree.DeleteSelectedNodes();
  EXPECT_EQ(tree.SelectedCount(), 0u);
  EXPECT_EQ(tree.RootNodeCount(), 5u);
  ExpectConsistent(tree);
  Cardinal index = 0;
  for (PNTNode run = tree.GetFirstChild(nullptr); run; run = run->NextSibling) EXPECT_EQ(run->Index, index++);
}

// The parent's all-children-hidden flag after a child goes: set while the
// children left are all hidden, cleared when the last child went.
TEST(NodeTreeOperations, DeletingChildrenUpdatesAllChildrenHidden) {
  HostedTree t;
  TBaseNodeTree& tree = *t.tree;
  tree.SetRootNodeCount(1);
  PNTNode parent = tree.GetFirst();
  // Two children, the first hidden: while the second is visible the flag is clear, deleting it
  // leaves only hidden ones and sets the flag, and deleting the last clears it along with
  // nsHasChildren.
  tree.SetChildCount(parent, 2);
  PNTNode hidden = tree.GetFirstChild(parent);
  tree.SetVisible(hidden, false);
  EXPECT_FALSE(parent->Has(nsAllChildrenHidden));
  tree.DeleteNode(tree.GetLastChild(parent));
  EXPECT_TRUE(parent->Has(nsAllChildrenHidden));
  tree.DeleteNode(hidden);
  EXPECT_EQ(parent->ChildCount, 0u);
  EXPECT_FALSE(parent->Has(nsHasChildren));
  EXPECT_FALSE(parent->Has(nsAllChildrenHidden));
  // An only child that is visible.
  tree.AddChild(parent);
  tree.DeleteNode(tree.GetFirstChild(parent));
  EXPECT_FALSE(parent->Has(nsAllChildrenHidden));
  ExpectConsistent(tree);
}

TEST(NodeTreeOperations, MovingChildrenKeepsTheirOrderInEveryMode) {
  for (TNTNodeAttachMode mode : {amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast}) {
    HostedTree t;
    TBaseNodeTree& tree = *t.tree;
    setAuto(tree, auSort, false);
    PNTNode source = tree.AddChild(nullptr);
    PNTNode target = tree.AddChild(nullptr);
    tree.AddChild(target);
    std::vector<PNTNode> kids;
    for (int i = 0; i < 4; ++i) kids.push_back(tree.AddChild(source));
    // The last argument true moves source's four children rather than source: afterwards source
    // has none, and the kids must keep their order beside target for the insert modes, or among
    // target's children for the child modes.
    tree.MoveTo(source, target, mode, true);
    std::vector<PNTNode> moved;
    PNTNode parent = (mode == amInsertBefore || mode == amInsertAfter) ? tree.RootNode() : target;
    for (PNTNode run = parent->FirstChild; run; run = run->NextSibling)
      if (std::find(kids.begin(), kids.end(), run) != kids.end()) moved.push_back(run);
    EXPECT_EQ(moved, kids) << "mode " << mode;
    EXPECT_EQ(source->ChildCount, 0u);
    ExpectConsistent(tree);
  }
}

}  // namespace
}  // namespace px::test

namespace px::test {
namespace {

// Keys kept in the node data; the compare handler orders by key.
struct SortedTree : HostedTree {
  // Counts calls of the compare handler, so a test can check that a single child is sorted with
  // none.
  int comparisons = 0;
  SortedTree(std::vector<int> keys) {
    setAuto(*tree, auSort, false);
    tree->SetNodeDataSize(sizeof(int));
    // Ascending order by subtracting keys; the keys these tests compare this way are small enough
    // that the difference stays within int.
    tree->OnNodeCompare = [this](TBaseNodeTree* sender, PNTNode a, PNTNode b, TColumnIndex, int& result) {
      ++comparisons;
      result = *sender->GetNodeData<int>(a) - *sender->GetNodeData<int>(b);
    };
    // Each key goes into the data of a new top-level node; sorting is off, so the rows stay in
    // key-list order.
    for (int k : keys) *tree->GetNodeData<int>(tree->AddChild(nullptr)) = k;
  }
  // Reads the keys of the top-level rows in sibling order without initialising anything.
  std::vector<int> order() {
    std::vector<int> out;
    for (PNTNode n = tree->GetFirstChildNoInit(nullptr); n; n = n->NextSibling) out.push_back(*tree->GetNodeData<int>(n));
    return out;
  }
};

TEST(NodeTreeSort, TiesKeepTheirOrderInBothDirections) {
  // Key = value / 10; the last digit tells the original position.
  SortedTree t({20, 11, 22, 13, 24, 15});
  // Compares only the tens, so 20, 22, 24 tie and 11, 13, 15 tie; the last digit shows whether
  // tied rows kept their relative order.
  t.tree->OnNodeCompare = [](TBaseNodeTree* sender, PNTNode a, PNTNode b, TColumnIndex, int& result) {
    result = *sender->GetNodeData<int>(a) / 10 - *sender->GetNodeData<int>(b) / 10;
  };
  t.tree->Sort(nullptr, 0, sdAscending);
  EXPECT_EQ(t.order(), (std::vector<int>{11, 13, 15, 20, 22, 24}));
  // Descending puts key 2 before key 1 while each group keeps the order it had after the ascending
  // pass, so stability is checked in both directions.
  t.tree->Sort(nullptr, 0, sdDescending);
  EXPECT_EQ(t.order(), (std::vector<int>{20, 22, 24, 11, 13, 15}));
  Cardinal index = 0;
  // Sorting renumbers the rows, so Index follows the new order.
  for (PNTNode n = t.tree->GetFirstChildNoInit(nullptr); n; n = n->NextSibling) EXPECT_EQ(n->Index, index++);
  ExpectConsistent(*t.tree);
}

TEST(NodeTreeSort, ARaisingCompareLeavesTheTreeIntact) {
  SortedTree t({5, 3, 9, 1, 7, 2, 8});
  std::vector<int> before = t.order();
  int calls = 0;
  // Answers -1 until the fourth call, which raises; the sort must leave the rows in their old
  // order and not count as canceled.
  t.tree->OnNodeCompare = [&](TBaseNodeTree*, PNTNode, PNTNode, TColumnIndex, int& result) {
    if (++calls == 4) throw Exception("compare failed");
    result = -1;
  };
  EXPECT_THROW(t.tree->Sort(nullptr, 0, sdAscending), Exception);
  EXPECT_EQ(t.order(), before);
  EXPECT_FALSE(t.tree->OperationCanceled());
  ExpectConsistent(*t.tree);
}

// Branches long enough to be sorted in runs that are merged: the order is
// that of a stable sort, both ways, and a compare raising while runs are
// merged still leaves the branch as it was.
TEST(NodeTreeSort, LongBranchesSortStablyAndSurviveARaisingCompare) {
  for (int n : {17, 33, 1000, 4097}) {
    SCOPED_TRACE(n);
    std::mt19937 rng(static_cast<unsigned>(n));
    std::vector<int> keys;
    // Key = value / 10000 (few distinct keys, many ties); the rest is the
    // original position.
    for (int i = 0; i < n; ++i) keys.push_back(static_cast<int>(rng() % 40) * 10000 + i);
    SortedTree t(keys);
    t.tree->OnNodeCompare = [](TBaseNodeTree* sender, PNTNode a, PNTNode b, TColumnIndex, int& result) {
      result = *sender->GetNodeData<int>(a) / 10000 - *sender->GetNodeData<int>(b) / 10000;
    };
    for (TSortDirection direction : {sdAscending, sdDescending}) {
      // The expected order is a std::stable_sort of the current order, so the descending pass is
      // checked against the result of the ascending one.
      std::vector<int> expected = t.order();
      std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
        return direction == sdAscending ? a / 10000 < b / 10000 : a / 10000 > b / 10000;
      });
      t.tree->Sort(nullptr, 0, direction);
      EXPECT_EQ(t.order(), expected);
    }
    ExpectConsistent(*t.tree);

    // Raises on the first compare of two nodes from different blocks of 16
    // siblings, which only merging makes.
    const std::vector<int> before = t.order();
    // Within a block of 16 by index the compare answers 1; the first compare across blocks raises,
    // and the branch must then read as before and stay consistent.
    t.tree->OnNodeCompare = [](TBaseNodeTree*, PNTNode a, PNTNode b, TColumnIndex, int& result) {
      if (a->Index / 16 != b->Index / 16) throw Exception("compare failed");
      result = 1;
    };
    EXPECT_THROW(t.tree->Sort(nullptr, 0, sdAscending), Exception);
    EXPECT_EQ(t.order(), before);
    ExpectConsistent(*t.tree);  // with its position cache built again
  }
}

TEST(NodeTreeSort, OneChildNeedsNoComparisonAndCollapsedBranchesWaitUnderAutoSort) {
  SortedTree t({1});
  // A single child needs no comparison, so the counter stays 0.
  t.tree->Sort(nullptr, 0, sdAscending);
  EXPECT_EQ(t.comparisons, 0);

  SortedTree u({2, 1});
  PNTNode first = u.tree->GetFirstChildNoInit(nullptr);
  // The first row, key 2, gets children 9, 8, 7 in that order and stays collapsed.
  for (int k : {9, 8, 7}) *u.tree->GetNodeData<int>(u.tree->AddChild(first)) = k;
  setAuto(*u.tree, auSort, true);
  // Under auSort, SortTree orders the top-level rows to 1, 2 but leaves the collapsed node's
  // children unsorted until it is expanded; first still points at the node with key 2.
  u.tree->SortTree(0, sdAscending);
  EXPECT_EQ(u.order(), (std::vector<int>{1, 2}));
  EXPECT_EQ(*u.tree->GetNodeData<int>(first->FirstChild), 9);  // collapsed: not sorted yet
  u.tree->ToggleNode(first);                                     // expanding sorts it
  EXPECT_EQ(*u.tree->GetNodeData<int>(first->FirstChild), 7);
  ExpectConsistent(*u.tree);
}

}  // namespace
}  // namespace px::test

namespace px::test {
namespace {

TEST(NodeTreeWindowHost, ChangeDelayRunsOnTheWindowTimer) {
  TBaseNodeTree tree(nullptr);
  // A real window host, so ChangeTimer is a window timer and fires only through the event loop.
  tree.UseWindowHost();
  tree.SetBounds(0, 0, 150, 120);
  // The frame takes 2 pixels on each side.
  EXPECT_EQ(tree.ClientHeight(), 120 - 2 * 2);  // inside the sunken frame
  tree.Show();
  tree.SetRootNodeCount(3);
  std::vector<PNTNode> changed;
  tree.OnChangeNotify = [&](TBaseNodeTree*, PNTNode node) { changed.push_back(node); };
  // A 5 ms delay; events are then processed in slices of up to 10 ms until the notice arrives,
  // giving up after 30 seconds.
  tree.ChangeDelay = 5;
  tree.AddToSelection(tree.GetFirst());
  EXPECT_TRUE(changed.empty());
  EXPECT_TRUE(tree.TimerRunning(ChangeTimer));
  QElapsedTimer clock;
  clock.start();
  while (changed.empty() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(changed, std::vector<PNTNode>{tree.GetFirst()});
  EXPECT_FALSE(tree.TimerRunning(ChangeTimer));
  tree.BeforeDestruction();
}

}  // namespace
}  // namespace px::test
