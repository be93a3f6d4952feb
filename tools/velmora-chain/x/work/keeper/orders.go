package keeper

import (
	"crypto/sha256"
	"encoding/binary"
	"encoding/hex"
	"fmt"

	"cosmossdk.io/math"
	sdk "github.com/cosmos/cosmos-sdk/types"

	"velmora.example/chain/x/work/types"
)

var otherJobs = []types.JobType{types.JOB_RENDER, types.JOB_INFERENCE, types.JOB_TRANSCODE}

// openOrder makes the next order. Its job type, spec hash and bounty follow from the
// chain id and the order id alone, so every node makes the same order.
func (k Keeper) openOrder(ctx sdk.Context, params types.Params) (types.Order, error) {
	id, err := k.NextID.Next(ctx)
	if err != nil {
		return types.Order{}, err
	}
	seed := sha256.Sum256([]byte(fmt.Sprintf("velmora order %s/%d", ctx.ChainID(), id)))
	job := otherJobs[int(seed[1])%len(otherJobs)]
	if uint32(seed[0])*100 < params.ZkSharePercent*256 {
		job = types.JOB_ZK_PROOF
	}
	bounty := (uint64(binary.BigEndian.Uint16(seed[2:4]))%9000 + 1000) * 1000
	order := types.Order{
		Id:            id,
		Status:        types.ORDER_STATUS_OPEN,
		JobType:       job,
		SpecHash:      specHash(seed),
		BountyAmount:  math.NewIntFromUint64(bounty).String(),
		BountyDenom:   params.BountyDenom,
		CreatedHeight: ctx.BlockHeight(),
		StatusHeight:  ctx.BlockHeight(),
	}
	return order, k.SetOrder(ctx, order)
}

// specHash stands for the spec hash of an order's job: 64 lower-case hex characters.
func specHash(seed [32]byte) string {
	digest := sha256.Sum256(append([]byte("velmora spec hash "), seed[:]...))
	return hex.EncodeToString(digest[:])
}

// EndBlock moves submitted orders to verified and verified ones to paid once their blocks have
// passed, then opens new orders at the set rate.
func (k Keeper) EndBlock(ctx sdk.Context) error {
	params, err := k.Params.Get(ctx)
	if err != nil {
		return err
	}
	if err := k.settle(ctx, params); err != nil {
		return err
	}
	return k.openDue(ctx, params)
}

func (k Keeper) settle(ctx sdk.Context, params types.Params) error {
	var ids []uint64
	if err := k.Settling.Walk(ctx, nil, func(id uint64) (bool, error) {
		ids = append(ids, id)
		return false, nil
	}); err != nil {
		return err
	}
	height := ctx.BlockHeight()
	for _, id := range ids {
		order, err := k.GetOrder(ctx, id)
		if err != nil {
			return err
		}
		switch {
		case order.Status == types.ORDER_STATUS_SUBMITTED && height >= order.StatusHeight+int64(params.VerifyAfterBlocks):
			order.Status = types.ORDER_STATUS_VERIFIED
		case order.Status == types.ORDER_STATUS_VERIFIED && height >= order.StatusHeight+int64(params.PayAfterBlocks):
			if err := k.pay(ctx, order); err != nil {
				return err
			}
			order.Status = types.ORDER_STATUS_PAID
		default:
			continue
		}
		order.StatusHeight = height
		if err := k.SetOrder(ctx, order); err != nil {
			return err
		}
	}
	return nil
}

// pay returns the stake to the worker together with the bounty, which the market mints.
func (k Keeper) pay(ctx sdk.Context, order types.Order) error {
	worker, err := k.addresses.StringToBytes(order.Worker)
	if err != nil {
		return err
	}
	bounty, ok := math.NewIntFromString(order.BountyAmount)
	if !ok {
		return fmt.Errorf("order %d: bounty %q is no amount", order.Id, order.BountyAmount)
	}
	minted := sdk.NewCoins(sdk.NewCoin(order.BountyDenom, bounty))
	if err := k.bank.MintCoins(ctx, types.ModuleName, minted); err != nil {
		return err
	}
	owed := minted
	if order.Stake != "" {
		stake, err := sdk.ParseCoinNormalized(order.Stake)
		if err != nil {
			return err
		}
		owed = owed.Add(stake)
	}
	return k.bank.SendCoinsFromModuleToAccount(ctx, types.ModuleName, worker, owed)
}

func (k Keeper) openDue(ctx sdk.Context, params types.Params) error {
	if params.OrderEveryBlocks == 0 || params.OrdersPerStep == 0 || ctx.BlockHeight()%int64(params.OrderEveryBlocks) != 0 {
		return nil
	}
	open, err := k.countOpen(ctx)
	if err != nil {
		return err
	}
	for i := uint64(0); i < params.OrdersPerStep; i++ {
		if params.MaxOpen != 0 && open >= params.MaxOpen {
			return nil
		}
		if _, err := k.openOrder(ctx, params); err != nil {
			return err
		}
		open++
	}
	return nil
}

func (k Keeper) countOpen(ctx sdk.Context) (uint64, error) {
	var open uint64
	err := k.Open.Walk(ctx, nil, func(uint64) (bool, error) {
		open++
		return false, nil
	})
	return open, err
}
