package types

import (
	errorsmod "cosmossdk.io/errors"
	"github.com/cosmos/cosmos-sdk/codec"
	codectypes "github.com/cosmos/cosmos-sdk/codec/types"
	sdk "github.com/cosmos/cosmos-sdk/types"
	"github.com/cosmos/cosmos-sdk/types/msgservice"
)

const (
	ModuleName = "energy"
	StoreKey   = ModuleName
)

// Errors of the module. A provider searches the raw log for "already recorded" and "not found".
var (
	ErrAlreadyRecorded = errorsmod.Register(ModuleName, 2, "already recorded")
	ErrNotSettled      = errorsmod.Register(ModuleName, 3, "order is not verified or paid")
	ErrNotWorker       = errorsmod.Register(ModuleName, 4, "sender and address must be the order's worker")
	ErrBadHash         = errorsmod.Register(ModuleName, 5, "measurement hash must be 64 lower-case hexadecimal characters")
	ErrBadAmount       = errorsmod.Register(ModuleName, 6, "watt-hours must be above 0")
)

func RegisterInterfaces(registry codectypes.InterfaceRegistry) {
	registry.RegisterImplementations((*sdk.Msg)(nil), &MsgRecordEnergy{})
	msgservice.RegisterMsgServiceDesc(registry, &_Msg_serviceDesc)
}

func RegisterLegacyAminoCodec(cdc *codec.LegacyAmino) {
	cdc.RegisterConcrete(&MsgRecordEnergy{}, "velmora/energy/MsgRecordEnergy", nil)
}

func DefaultGenesis() *GenesisState { return &GenesisState{} }

func (g GenesisState) Validate() error { return nil }
