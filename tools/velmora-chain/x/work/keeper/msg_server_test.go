package keeper_test

import (
	"strings"
	"testing"

	errorsmod "cosmossdk.io/errors"
	"cosmossdk.io/math"
	sdk "github.com/cosmos/cosmos-sdk/types"

	"velmora.example/chain/testutil"
	"velmora.example/chain/x/work/keeper"
	"velmora.example/chain/x/work/types"
)

var stake = sdk.NewInt64Coin(types.DefaultDenom, 1000)

// result is a digest as a worker submits it.
var result = strings.Repeat("ab", 32)

// requireRejected checks that err is the module's error want, with the code and codespace the
// block's result carries and a log that names it.
func requireRejected(t *testing.T, err error, want *errorsmod.Error) {
	t.Helper()
	if !want.Is(err) {
		t.Fatalf("got error %v, want %q", err, want.Error())
	}
	codespace, code, log := errorsmod.ABCIInfo(err, false)
	if codespace != types.ModuleName || code != want.ABCICode() {
		t.Fatalf("got code %s/%d, want %s/%d", codespace, code, types.ModuleName, want.ABCICode())
	}
	if !strings.Contains(log, want.Error()) {
		t.Fatalf("log %q does not say %q", log, want.Error())
	}
}

func TestACommitToAnOrderThatIsNoLongerOpenFailsWithTheNotOpenCode(t *testing.T) {
	for _, status := range []types.OrderStatus{types.ORDER_STATUS_COMMITTED, types.ORDER_STATUS_SUBMITTED,
		types.ORDER_STATUS_VERIFIED, types.ORDER_STATUS_PAID} {
		t.Run(status.String(), func(t *testing.T) {
			f := testutil.NewFixture(t)
			owner, late := f.Worker(t, "owner"), f.Worker(t, "late")
			order := f.OpenOrder(t, 7)
			order.Status, order.Worker, order.Stake = status, owner, stake.String()
			if err := f.Work.SetOrder(f.Ctx, order); err != nil {
				t.Fatal(err)
			}

			_, err := keeper.NewMsgServer(f.Work).CommitWork(f.Ctx, &types.MsgCommitWork{Worker: late, OrderId: 7, Stake: stake})

			requireRejected(t, err, types.ErrNotOpen)
			if got := f.Order(t, 7); got.Status != status || got.Worker != owner {
				t.Fatalf("the failed commit changed the order: %v", got)
			}
			if !f.Bank.Balances[late].AmountOf(types.DefaultDenom).Equal(math.NewInt(testutil.Funds)) {
				t.Fatalf("the failed commit took a stake: %s", f.Bank.Balances[late])
			}
		})
	}
}

// Two commits to one order in one block: the first to run takes it, the second fails there.
func TestOfTwoCommitsToOneOrderInABlockTheSecondFailsWithTheNotOpenCode(t *testing.T) {
	f := testutil.NewFixture(t)
	first, second := f.Worker(t, "first"), f.Worker(t, "second")
	f.OpenOrder(t, 3)
	server := keeper.NewMsgServer(f.Work)

	if _, err := server.CommitWork(f.Ctx, &types.MsgCommitWork{Worker: first, OrderId: 3, Stake: stake}); err != nil {
		t.Fatal(err)
	}
	_, err := server.CommitWork(f.Ctx, &types.MsgCommitWork{Worker: second, OrderId: 3, Stake: stake})

	requireRejected(t, err, types.ErrNotOpen)
	order := f.Order(t, 3)
	if order.Status != types.ORDER_STATUS_COMMITTED || order.Worker != first || order.Stake != stake.String() {
		t.Fatalf("order after the two commits: %v", order)
	}
	if open, _ := f.Work.Open.Has(f.Ctx, 3); open {
		t.Fatal("a committed order is still in the open set")
	}
}

func TestACommitToAnOrderTheChainDoesNotKnowFailsWithTheNotFoundCode(t *testing.T) {
	f := testutil.NewFixture(t)
	_, err := keeper.NewMsgServer(f.Work).CommitWork(f.Ctx,
		&types.MsgCommitWork{Worker: f.Worker(t, "w"), OrderId: 99, Stake: stake})
	requireRejected(t, err, types.ErrOrderNotFound)
}

func TestASubmitByAnyoneButTheCommittedWorkerFailsWithTheNotWorkerCode(t *testing.T) {
	f := testutil.NewFixture(t)
	owner, other := f.Worker(t, "owner"), f.Worker(t, "other")
	f.OpenOrder(t, 4)
	f.OpenOrder(t, 5)
	server := keeper.NewMsgServer(f.Work)
	if _, err := server.CommitWork(f.Ctx, &types.MsgCommitWork{Worker: owner, OrderId: 4, Stake: stake}); err != nil {
		t.Fatal(err)
	}

	// Order 4 is the owner's; order 5 nobody committed to.
	for _, id := range []uint64{4, 5} {
		_, err := server.SubmitResult(f.Ctx, &types.MsgSubmitResult{Worker: other, OrderId: id, Result: result})
		requireRejected(t, err, types.ErrNotWorker)
	}
	if order := f.Order(t, 4); order.Status != types.ORDER_STATUS_COMMITTED || order.Result != "" {
		t.Fatalf("another worker's submit changed the order: %v", order)
	}

	if _, err := server.SubmitResult(f.Ctx, &types.MsgSubmitResult{Worker: owner, OrderId: 4, Result: result}); err != nil {
		t.Fatal(err)
	}
	if order := f.Order(t, 4); order.Status != types.ORDER_STATUS_SUBMITTED || order.Result != result {
		t.Fatalf("the owner's submit did not take: %v", order)
	}
	// A second submit of the same order finds it submitted already.
	_, err := server.SubmitResult(f.Ctx, &types.MsgSubmitResult{Worker: owner, OrderId: 4, Result: result})
	requireRejected(t, err, types.ErrNotCommitted)
}

// A submitted order is verified, then paid, each the set number of blocks later; the payment
// returns the stake with the bounty.
func TestASubmittedOrderIsVerifiedThenPaidWithItsStakeAndBounty(t *testing.T) {
	f := testutil.NewFixture(t)
	owner := f.Worker(t, "owner")
	f.OpenOrder(t, 8)
	server := keeper.NewMsgServer(f.Work)
	if _, err := server.CommitWork(f.Ctx, &types.MsgCommitWork{Worker: owner, OrderId: 8, Stake: stake}); err != nil {
		t.Fatal(err)
	}
	if _, err := server.SubmitResult(f.Ctx, &types.MsgSubmitResult{Worker: owner, OrderId: 8, Result: result}); err != nil {
		t.Fatal(err)
	}
	params := types.DefaultParams()

	f.EndBlocks(t, int(params.VerifyAfterBlocks)-1)
	if status := f.Order(t, 8).Status; status != types.ORDER_STATUS_SUBMITTED {
		t.Fatalf("verified too early: %s", status)
	}
	f.EndBlocks(t, 1)
	if status := f.Order(t, 8).Status; status != types.ORDER_STATUS_VERIFIED {
		t.Fatalf("not verified on time: %s", status)
	}
	f.EndBlocks(t, int(params.PayAfterBlocks))
	if status := f.Order(t, 8).Status; status != types.ORDER_STATUS_PAID {
		t.Fatalf("not paid on time: %s", status)
	}
	want := math.NewInt(testutil.Funds + 5000000)
	if got := f.Bank.Balances[owner].AmountOf(types.DefaultDenom); !got.Equal(want) {
		t.Fatalf("worker holds %s after payment, want %s", got, want)
	}
	if settling, _ := f.Work.Settling.Has(f.Ctx, 8); settling {
		t.Fatal("a paid order is still settling")
	}
}
