package types

import (
	"fmt"
	"regexp"

	errorsmod "cosmossdk.io/errors"
	"github.com/cosmos/cosmos-sdk/codec"
	codectypes "github.com/cosmos/cosmos-sdk/codec/types"
	sdk "github.com/cosmos/cosmos-sdk/types"
	"github.com/cosmos/cosmos-sdk/types/msgservice"
)

const (
	ModuleName = "work"
	StoreKey   = ModuleName
	// DefaultDenom is the chain's one denomination: stakes, bounties and fees.
	DefaultDenom = "nulox"
)

// Errors of the module. Their text reaches the block's raw log of a failed transaction.
var (
	ErrOrderNotFound = errorsmod.Register(ModuleName, 2, "not found")
	ErrNotOpen       = errorsmod.Register(ModuleName, 3, "order is not open")
	ErrNotWorker     = errorsmod.Register(ModuleName, 4, "sender is not the order's worker")
	ErrNotCommitted  = errorsmod.Register(ModuleName, 5, "order is not committed")
	ErrBadResult     = errorsmod.Register(ModuleName, 6, "result must be 64 lower-case hexadecimal characters")
	ErrBadStake      = errorsmod.Register(ModuleName, 7, "stake must be a positive amount")
)

var hex64 = regexp.MustCompile(`^[0-9a-f]{64}$`)

// IsHex64 tells whether text is a digest as the chain keeps them: 64 lower-case hex characters.
func IsHex64(text string) bool { return hex64.MatchString(text) }

// RegisterInterfaces registers the module's messages and its Msg service.
func RegisterInterfaces(registry codectypes.InterfaceRegistry) {
	registry.RegisterImplementations((*sdk.Msg)(nil), &MsgCommitWork{}, &MsgSubmitResult{})
	msgservice.RegisterMsgServiceDesc(registry, &_Msg_serviceDesc)
}

// RegisterLegacyAminoCodec names the messages for the legacy JSON form.
func RegisterLegacyAminoCodec(cdc *codec.LegacyAmino) {
	cdc.RegisterConcrete(&MsgCommitWork{}, "velmora/work/MsgCommitWork", nil)
	cdc.RegisterConcrete(&MsgSubmitResult{}, "velmora/work/MsgSubmitResult", nil)
}

// DefaultParams: a few orders at genesis, a new one every two blocks while fewer than 20 are
// open, half of them proofs, verified three blocks after the submit and paid three after that.
func DefaultParams() Params {
	return Params{
		InitialOrders:     5,
		OrderEveryBlocks:  2,
		OrdersPerStep:     1,
		ZkSharePercent:    50,
		MaxOpen:           20,
		VerifyAfterBlocks: 3,
		PayAfterBlocks:    3,
		BountyDenom:       DefaultDenom,
	}
}

func (p Params) Validate() error {
	if p.ZkSharePercent > 100 {
		return fmt.Errorf("zk_share_percent %d is above 100", p.ZkSharePercent)
	}
	if err := sdk.ValidateDenom(p.BountyDenom); err != nil {
		return fmt.Errorf("bounty_denom: %w", err)
	}
	return nil
}

func DefaultGenesis() *GenesisState {
	return &GenesisState{Params: DefaultParams(), NextId: 1}
}

func (g GenesisState) Validate() error {
	if err := g.Params.Validate(); err != nil {
		return err
	}
	seen := map[uint64]bool{}
	for _, order := range g.Orders {
		if order.Id == 0 || order.Id >= g.NextId {
			return fmt.Errorf("order id %d outside 1..%d", order.Id, g.NextId-1)
		}
		if seen[order.Id] {
			return fmt.Errorf("order id %d listed twice", order.Id)
		}
		seen[order.Id] = true
	}
	return nil
}
