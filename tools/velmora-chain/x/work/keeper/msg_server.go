package keeper

import (
	"context"

	sdk "github.com/cosmos/cosmos-sdk/types"

	"velmora.example/chain/x/work/types"
)

type msgServer struct{ Keeper }

func NewMsgServer(k Keeper) types.MsgServer { return msgServer{k} }

// CommitWork takes an open order for the sender and locks the stake. Of two commits to one order
// in one block, the first to run takes it and the second finds the order no longer open.
func (s msgServer) CommitWork(goCtx context.Context, msg *types.MsgCommitWork) (*types.MsgCommitWorkResponse, error) {
	worker, err := s.addresses.StringToBytes(msg.Worker)
	if err != nil {
		return nil, err
	}
	if !msg.Stake.IsValid() || !msg.Stake.IsPositive() {
		return nil, types.ErrBadStake.Wrapf("order %d: stake %s", msg.OrderId, msg.Stake)
	}
	order, err := s.GetOrder(goCtx, msg.OrderId)
	if err != nil {
		return nil, err
	}
	if order.Status != types.ORDER_STATUS_OPEN {
		return nil, types.ErrNotOpen.Wrapf("order %d is %s", order.Id, order.Status)
	}
	if err := s.bank.SendCoinsFromAccountToModule(goCtx, worker, types.ModuleName, sdk.NewCoins(msg.Stake)); err != nil {
		return nil, err
	}
	ctx := sdk.UnwrapSDKContext(goCtx)
	order.Status = types.ORDER_STATUS_COMMITTED
	order.Worker = msg.Worker
	order.Stake = msg.Stake.String()
	order.StatusHeight = ctx.BlockHeight()
	return &types.MsgCommitWorkResponse{}, s.SetOrder(goCtx, order)
}

// SubmitResult stores the digest of an order the sender committed to.
func (s msgServer) SubmitResult(goCtx context.Context, msg *types.MsgSubmitResult) (*types.MsgSubmitResultResponse, error) {
	if _, err := s.addresses.StringToBytes(msg.Worker); err != nil {
		return nil, err
	}
	if !types.IsHex64(msg.Result) {
		return nil, types.ErrBadResult.Wrapf("order %d", msg.OrderId)
	}
	order, err := s.GetOrder(goCtx, msg.OrderId)
	if err != nil {
		return nil, err
	}
	if order.Worker != msg.Worker {
		return nil, types.ErrNotWorker.Wrapf("order %d", order.Id)
	}
	if order.Status != types.ORDER_STATUS_COMMITTED {
		return nil, types.ErrNotCommitted.Wrapf("order %d is %s", order.Id, order.Status)
	}
	ctx := sdk.UnwrapSDKContext(goCtx)
	order.Status = types.ORDER_STATUS_SUBMITTED
	order.Result = msg.Result
	order.StatusHeight = ctx.BlockHeight()
	return &types.MsgSubmitResultResponse{}, s.SetOrder(goCtx, order)
}
