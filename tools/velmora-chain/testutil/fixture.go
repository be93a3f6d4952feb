// Package testutil holds what the modules' tests share: both keepers over in-memory stores in
// one sdk.Context, a bank that keeps balances in a map, and worker addresses.
package testutil

import (
	"context"
	"fmt"
	"testing"

	"cosmossdk.io/core/address"
	storetypes "cosmossdk.io/store/types"
	"github.com/cosmos/cosmos-sdk/codec"
	addresscodec "github.com/cosmos/cosmos-sdk/codec/address"
	codectypes "github.com/cosmos/cosmos-sdk/codec/types"
	"github.com/cosmos/cosmos-sdk/runtime"
	sdktestutil "github.com/cosmos/cosmos-sdk/testutil"
	sdk "github.com/cosmos/cosmos-sdk/types"
	sdkerrors "github.com/cosmos/cosmos-sdk/types/errors"

	energykeeper "velmora.example/chain/x/energy/keeper"
	energytypes "velmora.example/chain/x/energy/types"
	workkeeper "velmora.example/chain/x/work/keeper"
	worktypes "velmora.example/chain/x/work/types"
)

// Funds is what every worker address holds at the start.
const Funds = 1_000_000

// Fixture is one chain's market and energy records at a block height the test sets.
type Fixture struct {
	Ctx       sdk.Context
	Addresses address.Codec
	Bank      *Bank
	Work      workkeeper.Keeper
	Energy    energykeeper.Keeper
}

// NewFixture gives a market whose genesis holds no orders and opens none by itself.
func NewFixture(t testing.TB) *Fixture {
	t.Helper()
	keys := storetypes.NewKVStoreKeys(worktypes.StoreKey, energytypes.StoreKey)
	ctx := sdktestutil.DefaultContextWithKeys(keys, nil, nil).
		WithChainID("velmora-test-1").WithBlockHeight(1)
	cdc := codec.NewProtoCodec(codectypes.NewInterfaceRegistry())
	addresses := addresscodec.NewBech32Codec("velmora")
	bank := &Bank{Balances: map[string]sdk.Coins{}}
	work := workkeeper.NewKeeper(cdc, runtime.NewKVStoreService(keys[worktypes.StoreKey]), addresses, bank)
	energy := energykeeper.NewKeeper(cdc, runtime.NewKVStoreService(keys[energytypes.StoreKey]), addresses, work)

	params := worktypes.DefaultParams()
	params.InitialOrders = 0
	params.OrderEveryBlocks = 0
	if err := work.InitGenesis(ctx, worktypes.GenesisState{Params: params, NextId: 1}); err != nil {
		t.Fatal(err)
	}
	if err := energy.InitGenesis(ctx, energytypes.GenesisState{}); err != nil {
		t.Fatal(err)
	}
	return &Fixture{Ctx: ctx, Addresses: addresses, Bank: bank, Work: work, Energy: energy}
}

// Worker gives the address of the named worker, funded with Funds on first use.
func (f *Fixture) Worker(t testing.TB, name string) string {
	t.Helper()
	raw := make([]byte, 20)
	copy(raw, name)
	addr, err := f.Addresses.BytesToString(raw)
	if err != nil {
		t.Fatal(err)
	}
	if _, funded := f.Bank.Balances[addr]; !funded {
		f.Bank.Balances[addr] = sdk.NewCoins(sdk.NewInt64Coin(worktypes.DefaultDenom, Funds))
	}
	return addr
}

// OpenOrder stores an open order with the given id.
func (f *Fixture) OpenOrder(t testing.TB, id uint64) worktypes.Order {
	t.Helper()
	order := worktypes.Order{
		Id:           id,
		Status:       worktypes.ORDER_STATUS_OPEN,
		JobType:      worktypes.JOB_ZK_PROOF,
		SpecHash:     fmt.Sprintf("%064x", id),
		BountyAmount: "5000000",
		BountyDenom:  worktypes.DefaultDenom,
	}
	if err := f.Work.SetOrder(f.Ctx, order); err != nil {
		t.Fatal(err)
	}
	return order
}

// Order gives the stored order with that id.
func (f *Fixture) Order(t testing.TB, id uint64) worktypes.Order {
	t.Helper()
	order, err := f.Work.GetOrder(f.Ctx, id)
	if err != nil {
		t.Fatal(err)
	}
	return order
}

// EndBlocks runs the market's end of block for the next n heights.
func (f *Fixture) EndBlocks(t testing.TB, n int) {
	t.Helper()
	for i := 0; i < n; i++ {
		f.Ctx = f.Ctx.WithBlockHeight(f.Ctx.BlockHeight() + 1)
		if err := f.Work.EndBlock(f.Ctx); err != nil {
			t.Fatal(err)
		}
	}
}

// Bank keeps account balances by address and the market's own coins.
type Bank struct {
	Balances map[string]sdk.Coins
	Module   sdk.Coins
}

func (b *Bank) SendCoinsFromAccountToModule(_ context.Context, sender sdk.AccAddress, _ string, amt sdk.Coins) error {
	key := b.key(sender)
	balance, negative := b.Balances[key].SafeSub(amt...)
	if negative {
		return sdkerrors.ErrInsufficientFunds.Wrapf("%s is smaller than %s", b.Balances[key], amt)
	}
	b.Balances[key] = balance
	b.Module = b.Module.Add(amt...)
	return nil
}

func (b *Bank) SendCoinsFromModuleToAccount(_ context.Context, _ string, recipient sdk.AccAddress, amt sdk.Coins) error {
	module, negative := b.Module.SafeSub(amt...)
	if negative {
		return sdkerrors.ErrInsufficientFunds.Wrapf("module holds %s, owes %s", b.Module, amt)
	}
	b.Module = module
	key := b.key(recipient)
	b.Balances[key] = b.Balances[key].Add(amt...)
	return nil
}

func (b *Bank) MintCoins(_ context.Context, _ string, amt sdk.Coins) error {
	b.Module = b.Module.Add(amt...)
	return nil
}

func (b *Bank) key(addr sdk.AccAddress) string {
	text, err := addresscodec.NewBech32Codec("velmora").BytesToString(addr)
	if err != nil {
		panic(err)
	}
	return text
}
