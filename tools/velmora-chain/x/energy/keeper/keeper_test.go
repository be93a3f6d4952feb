package keeper_test

import (
	"strings"
	"testing"

	errorsmod "cosmossdk.io/errors"
	sdk "github.com/cosmos/cosmos-sdk/types"

	"velmora.example/chain/testutil"
	"velmora.example/chain/x/energy/keeper"
	"velmora.example/chain/x/energy/types"
	workkeeper "velmora.example/chain/x/work/keeper"
	worktypes "velmora.example/chain/x/work/types"
)

var measurement = strings.Repeat("cd", 32)

// verifiedOrder has owner commit to and submit order id, then lets the blocks pass until the
// chain has verified it.
func verifiedOrder(t *testing.T, f *testutil.Fixture, id uint64, owner string) {
	t.Helper()
	f.OpenOrder(t, id)
	work := workkeeper.NewMsgServer(f.Work)
	stake := sdk.NewInt64Coin(worktypes.DefaultDenom, 1000)
	if _, err := work.CommitWork(f.Ctx, &worktypes.MsgCommitWork{Worker: owner, OrderId: id, Stake: stake}); err != nil {
		t.Fatal(err)
	}
	if _, err := work.SubmitResult(f.Ctx, &worktypes.MsgSubmitResult{Worker: owner, OrderId: id, Result: strings.Repeat("ab", 32)}); err != nil {
		t.Fatal(err)
	}
	f.EndBlocks(t, int(worktypes.DefaultParams().VerifyAfterBlocks))
	if status := f.Order(t, id).Status; status != worktypes.ORDER_STATUS_VERIFIED {
		t.Fatalf("order %d is %s, not verified", id, status)
	}
}

func record(f *testutil.Fixture, sender string, id uint64) error {
	_, err := keeper.NewMsgServer(f.Energy).RecordEnergy(f.Ctx, &types.MsgRecordEnergy{
		Sender: sender, OrderId: id, Worker: sender, WattHours: 12, MeasurementHash: measurement})
	return err
}

// rejection gives the codespace, code and log the block's result carries for err.
func rejection(err error) (string, uint32, string) { return errorsmod.ABCIInfo(err, false) }

func recordCount(t *testing.T, f *testutil.Fixture) uint64 {
	t.Helper()
	count, err := f.Energy.Count.Get(f.Ctx)
	if err != nil {
		t.Fatal(err)
	}
	return count
}

// The provider settles an entry when the chain's log says "already recorded": a second record of
// an order must say exactly that, with the module's code.
func TestASecondRecordOfAnOrderAnswersAlreadyRecorded(t *testing.T) {
	f := testutil.NewFixture(t)
	owner := f.Worker(t, "owner")
	verifiedOrder(t, f, 6, owner)

	if err := record(f, owner, 6); err != nil {
		t.Fatal(err)
	}
	err := record(f, owner, 6)

	if !types.ErrAlreadyRecorded.Is(err) {
		t.Fatalf("second record: %v", err)
	}
	codespace, code, log := rejection(err)
	if codespace != types.ModuleName || code != types.ErrAlreadyRecorded.ABCICode() || !strings.Contains(log, "already recorded") {
		t.Fatalf("second record answered %s/%d %q", codespace, code, log)
	}
	stored, err := f.Energy.Records.Get(f.Ctx, 6)
	if err != nil || stored.Worker != owner || stored.WattHours != 12 || recordCount(t, f) != 1 {
		t.Fatalf("after two records: %v (%v), count %d", stored, err, recordCount(t, f))
	}
}

// The provider settles an entry on "already recorded" and on "not found" in the chain's answer,
// so an answer that must leave the entry pending may say neither.
func TestEveryRecordRefusalSaysAlreadyRecordedOrNotFoundOnlyWhenNothingIsLeftToRecord(t *testing.T) {
	f := testutil.NewFixture(t)
	owner, other := f.Worker(t, "owner"), f.Worker(t, "other")
	verifiedOrder(t, f, 6, owner)
	if err := record(f, owner, 6); err != nil {
		t.Fatal(err)
	}
	f.OpenOrder(t, 7)
	committed := f.OpenOrder(t, 8)
	committed.Status, committed.Worker = worktypes.ORDER_STATUS_COMMITTED, owner
	if err := f.Work.SetOrder(f.Ctx, committed); err != nil {
		t.Fatal(err)
	}

	cases := []struct {
		name    string
		sender  string
		id      uint64
		want    *errorsmod.Error
		settles bool
	}{
		{"the same record again", owner, 6, types.ErrAlreadyRecorded, true},
		{"an order the chain does not know", owner, 99, worktypes.ErrOrderNotFound, true},
		// The worker check comes first: another provider never hears "already recorded".
		{"another worker's recorded order", other, 6, types.ErrNotWorker, false},
		{"an open order", owner, 7, types.ErrNotWorker, false},
		{"a committed order", owner, 8, types.ErrNotSettled, false},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			err := record(f, c.sender, c.id)
			if !c.want.Is(err) {
				t.Fatalf("got %v, want %q", err, c.want.Error())
			}
			_, _, log := rejection(err)
			settles := strings.Contains(log, "already recorded") || strings.Contains(log, "not found")
			if settles != c.settles {
				t.Fatalf("log %q settles the entry: %v, want %v", log, settles, c.settles)
			}
		})
	}
	if recordCount(t, f) != 1 {
		t.Fatalf("refused records were counted: %d", recordCount(t, f))
	}
}

func TestAPaidOrderIsRecordedOnceByItsWorker(t *testing.T) {
	f := testutil.NewFixture(t)
	owner := f.Worker(t, "owner")
	verifiedOrder(t, f, 9, owner)
	f.EndBlocks(t, int(worktypes.DefaultParams().PayAfterBlocks))
	if status := f.Order(t, 9).Status; status != worktypes.ORDER_STATUS_PAID {
		t.Fatalf("order 9 is %s", status)
	}

	if err := record(f, owner, 9); err != nil {
		t.Fatal(err)
	}
	if err := record(f, owner, 9); !types.ErrAlreadyRecorded.Is(err) {
		t.Fatalf("second record of a paid order: %v", err)
	}
	if recordCount(t, f) != 1 {
		t.Fatalf("count %d", recordCount(t, f))
	}
}
