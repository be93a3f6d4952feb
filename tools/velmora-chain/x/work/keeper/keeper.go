// Package keeper holds the work market's state: the orders, the ids of the open ones and of
// those waiting to be verified or paid, and the parameters that make new orders.
package keeper

import (
	"context"
	"errors"

	"cosmossdk.io/collections"
	"cosmossdk.io/core/address"
	storetypes "cosmossdk.io/core/store"
	"github.com/cosmos/cosmos-sdk/codec"
	sdk "github.com/cosmos/cosmos-sdk/types"

	"velmora.example/chain/x/work/types"
)

// BankKeeper is what the market needs of the bank: locking stakes, paying bounties.
type BankKeeper interface {
	SendCoinsFromAccountToModule(ctx context.Context, sender sdk.AccAddress, module string, amt sdk.Coins) error
	SendCoinsFromModuleToAccount(ctx context.Context, module string, recipient sdk.AccAddress, amt sdk.Coins) error
	MintCoins(ctx context.Context, module string, amt sdk.Coins) error
}

type Keeper struct {
	addresses address.Codec
	bank      BankKeeper

	Schema collections.Schema
	Params collections.Item[types.Params]
	NextID collections.Sequence
	Orders collections.Map[uint64, types.Order]
	// Open holds the ids of the open orders; Settling those submitted or verified, which the
	// end of a block moves on.
	Open     collections.KeySet[uint64]
	Settling collections.KeySet[uint64]
}

func NewKeeper(cdc codec.BinaryCodec, store storetypes.KVStoreService, addresses address.Codec, bank BankKeeper) Keeper {
	sb := collections.NewSchemaBuilder(store)
	k := Keeper{
		addresses: addresses,
		bank:      bank,
		Params:    collections.NewItem(sb, collections.NewPrefix(0), "params", codec.CollValue[types.Params](cdc)),
		NextID:    collections.NewSequence(sb, collections.NewPrefix(1), "next_id"),
		Orders:    collections.NewMap(sb, collections.NewPrefix(2), "orders", collections.Uint64Key, codec.CollValue[types.Order](cdc)),
		Open:      collections.NewKeySet(sb, collections.NewPrefix(3), "open", collections.Uint64Key),
		Settling:  collections.NewKeySet(sb, collections.NewPrefix(4), "settling", collections.Uint64Key),
	}
	schema, err := sb.Build()
	if err != nil {
		panic(err)
	}
	k.Schema = schema
	return k
}

// GetOrder gives the order with that id, or an error that says "not found".
func (k Keeper) GetOrder(ctx context.Context, id uint64) (types.Order, error) {
	order, err := k.Orders.Get(ctx, id)
	if errors.Is(err, collections.ErrNotFound) {
		return order, types.ErrOrderNotFound.Wrapf("order %d", id)
	}
	return order, err
}

// SetOrder stores the order and keeps the two id sets in step with its status.
func (k Keeper) SetOrder(ctx context.Context, order types.Order) error {
	if err := k.Orders.Set(ctx, order.Id, order); err != nil {
		return err
	}
	if err := setMember(ctx, k.Open, order.Id, order.Status == types.ORDER_STATUS_OPEN); err != nil {
		return err
	}
	settling := order.Status == types.ORDER_STATUS_SUBMITTED || order.Status == types.ORDER_STATUS_VERIFIED
	return setMember(ctx, k.Settling, order.Id, settling)
}

func setMember(ctx context.Context, set collections.KeySet[uint64], id uint64, member bool) error {
	if member {
		return set.Set(ctx, id)
	}
	return set.Remove(ctx, id)
}

func (k Keeper) InitGenesis(ctx context.Context, genesis types.GenesisState) error {
	if err := k.Params.Set(ctx, genesis.Params); err != nil {
		return err
	}
	next := genesis.NextId
	if next == 0 {
		next = 1
	}
	if err := k.NextID.Set(ctx, next); err != nil {
		return err
	}
	for _, order := range genesis.Orders {
		if err := k.SetOrder(ctx, order); err != nil {
			return err
		}
	}
	if len(genesis.Orders) == 0 {
		for i := uint64(0); i < genesis.Params.InitialOrders; i++ {
			if _, err := k.openOrder(sdk.UnwrapSDKContext(ctx), genesis.Params); err != nil {
				return err
			}
		}
	}
	return nil
}

func (k Keeper) ExportGenesis(ctx context.Context) (*types.GenesisState, error) {
	params, err := k.Params.Get(ctx)
	if err != nil {
		return nil, err
	}
	next, err := k.NextID.Peek(ctx)
	if err != nil {
		return nil, err
	}
	genesis := &types.GenesisState{Params: params, NextId: next}
	err = k.Orders.Walk(ctx, nil, func(_ uint64, order types.Order) (bool, error) {
		genesis.Orders = append(genesis.Orders, order)
		return false, nil
	})
	return genesis, err
}
