// Package keeper holds the energy records: one per settled order, made by the order's worker.
package keeper

import (
	"context"
	"errors"

	"cosmossdk.io/collections"
	"cosmossdk.io/core/address"
	storetypes "cosmossdk.io/core/store"
	"github.com/cosmos/cosmos-sdk/codec"
	sdk "github.com/cosmos/cosmos-sdk/types"
	"github.com/cosmos/cosmos-sdk/types/query"

	"velmora.example/chain/x/energy/types"
	worktypes "velmora.example/chain/x/work/types"
)

// Orders is what the records need of the work market.
type Orders interface {
	GetOrder(ctx context.Context, id uint64) (worktypes.Order, error)
}

type Keeper struct {
	addresses address.Codec
	orders    Orders

	Schema  collections.Schema
	Records collections.Map[uint64, types.Record]
	// Count is the number of records. Genesis writes it, so the module's store holds a version
	// from the first block on and queries at any height find it.
	Count collections.Item[uint64]
}

func NewKeeper(cdc codec.BinaryCodec, store storetypes.KVStoreService, addresses address.Codec, orders Orders) Keeper {
	sb := collections.NewSchemaBuilder(store)
	k := Keeper{
		addresses: addresses,
		orders:    orders,
		Records:   collections.NewMap(sb, collections.NewPrefix(0), "records", collections.Uint64Key, codec.CollValue[types.Record](cdc)),
		Count:     collections.NewItem(sb, collections.NewPrefix(1), "count", collections.Uint64Value),
	}
	schema, err := sb.Build()
	if err != nil {
		panic(err)
	}
	k.Schema = schema
	return k
}

type msgServer struct{ Keeper }

func NewMsgServer(k Keeper) types.MsgServer { return msgServer{k} }

// RecordEnergy keeps the energy of a verified or paid order, once. Only the order's worker may
// record it, for itself; the checks run in that order, so a provider that never won the order
// hears that it is not the worker rather than that the energy is already recorded.
func (s msgServer) RecordEnergy(goCtx context.Context, msg *types.MsgRecordEnergy) (*types.MsgRecordEnergyResponse, error) {
	if _, err := s.addresses.StringToBytes(msg.Sender); err != nil {
		return nil, err
	}
	if msg.WattHours == 0 {
		return nil, types.ErrBadAmount.Wrapf("order %d", msg.OrderId)
	}
	if !worktypes.IsHex64(msg.MeasurementHash) {
		return nil, types.ErrBadHash.Wrapf("order %d", msg.OrderId)
	}
	order, err := s.orders.GetOrder(goCtx, msg.OrderId)
	if err != nil {
		return nil, err
	}
	if order.Worker == "" || msg.Sender != order.Worker || msg.Worker != order.Worker {
		return nil, types.ErrNotWorker.Wrapf("order %d", order.Id)
	}
	if order.Status != worktypes.ORDER_STATUS_VERIFIED && order.Status != worktypes.ORDER_STATUS_PAID {
		return nil, types.ErrNotSettled.Wrapf("order %d is %s", order.Id, order.Status)
	}
	recorded, err := s.Records.Has(goCtx, order.Id)
	if err != nil {
		return nil, err
	}
	if recorded {
		return nil, types.ErrAlreadyRecorded.Wrapf("order %d", order.Id)
	}
	record := types.Record{
		OrderId:         order.Id,
		Worker:          order.Worker,
		WattHours:       msg.WattHours,
		MeasurementHash: msg.MeasurementHash,
		Height:          sdk.UnwrapSDKContext(goCtx).BlockHeight(),
	}
	if err := s.Records.Set(goCtx, order.Id, record); err != nil {
		return nil, err
	}
	return &types.MsgRecordEnergyResponse{}, s.addToCount(goCtx, 1)
}

type queryServer struct{ Keeper }

func NewQueryServer(k Keeper) types.QueryServer { return queryServer{k} }

func (s queryServer) Records(ctx context.Context, req *types.QueryRecordsRequest) (*types.QueryRecordsResponse, error) {
	records, page, err := query.CollectionPaginate(ctx, s.Keeper.Records, req.Pagination,
		func(_ uint64, record types.Record) (types.Record, error) { return record, nil })
	if err != nil {
		return nil, err
	}
	return &types.QueryRecordsResponse{Records: records, Pagination: page}, nil
}

func (k Keeper) addToCount(ctx context.Context, n uint64) error {
	count, err := k.Count.Get(ctx)
	if err != nil && !errors.Is(err, collections.ErrNotFound) {
		return err
	}
	return k.Count.Set(ctx, count+n)
}

func (k Keeper) InitGenesis(ctx context.Context, genesis types.GenesisState) error {
	for _, record := range genesis.Records {
		if err := k.Records.Set(ctx, record.OrderId, record); err != nil {
			return err
		}
	}
	return k.Count.Set(ctx, uint64(len(genesis.Records)))
}

func (k Keeper) ExportGenesis(ctx context.Context) (*types.GenesisState, error) {
	genesis := &types.GenesisState{}
	err := k.Records.Walk(ctx, nil, func(_ uint64, record types.Record) (bool, error) {
		genesis.Records = append(genesis.Records, record)
		return false, nil
	})
	return genesis, err
}
