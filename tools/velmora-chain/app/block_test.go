package app_test

import (
	"math/rand"
	"strings"
	"testing"
	"time"

	"cosmossdk.io/log"
	abci "github.com/cometbft/cometbft/abci/types"
	cmtjson "github.com/cometbft/cometbft/libs/json"
	dbm "github.com/cosmos/cosmos-db"
	"github.com/cosmos/cosmos-sdk/baseapp"
	"github.com/cosmos/cosmos-sdk/crypto/keys/secp256k1"
	cryptotypes "github.com/cosmos/cosmos-sdk/crypto/types"
	sims "github.com/cosmos/cosmos-sdk/testutil/sims"
	sdk "github.com/cosmos/cosmos-sdk/types"
	authtypes "github.com/cosmos/cosmos-sdk/x/auth/types"
	banktypes "github.com/cosmos/cosmos-sdk/x/bank/types"

	"velmora.example/chain/app"
	energytypes "velmora.example/chain/x/energy/types"
	worktypes "velmora.example/chain/x/work/types"
)

const chainID = "velmora-test-1"

func TestMain(m *testing.M) {
	app.SetAddressPrefixes()
	m.Run()
}

// signer is a funded account of the test chain.
type signer struct {
	key      cryptotypes.PrivKey
	address  string
	number   uint64
	sequence uint64
}

// chain is one node's application, driven block by block as the consensus engine drives it.
type chain struct {
	t        *testing.T
	app      *app.App
	encoding app.Encoding
	height   int64
	valHash  []byte
}

// newChain starts a chain at genesis with one validator and the given funded accounts; the
// market opens its default orders there (ids 1 to 5).
func newChain(t *testing.T, names ...string) (*chain, map[string]*signer) {
	t.Helper()
	node := app.New(log.NewNopLogger(), dbm.NewMemDB(), nil, true, baseapp.SetChainID(chainID))
	encoding := app.NewEncoding()
	valSet, err := sims.CreateRandomValidatorSet()
	if err != nil {
		t.Fatal(err)
	}

	signers := map[string]*signer{}
	var accounts []authtypes.GenesisAccount
	var balances []banktypes.Balance
	// The first account delegates to the validator; the others are the named workers.
	for i, name := range append([]string{"delegator"}, names...) {
		key := secp256k1.GenPrivKey()
		address := sdk.AccAddress(key.PubKey().Address())
		accounts = append(accounts, authtypes.NewBaseAccount(address, key.PubKey(), uint64(i), 0))
		balances = append(balances, banktypes.Balance{Address: address.String(),
			Coins: sdk.NewCoins(sdk.NewInt64Coin(app.BondDenom, 1_000_000_000))})
		signers[name] = &signer{key: key, address: address.String(), number: uint64(i)}
	}
	state, err := sims.GenesisStateWithValSet(encoding.Codec, app.ModuleBasics.DefaultGenesis(encoding.Codec),
		valSet, accounts, balances...)
	if err != nil {
		t.Fatal(err)
	}
	stateBytes, err := cmtjson.MarshalIndent(state, "", " ")
	if err != nil {
		t.Fatal(err)
	}
	if _, err := node.InitChain(&abci.RequestInitChain{ChainId: chainID, ConsensusParams: sims.DefaultConsensusParams,
		AppStateBytes: stateBytes}); err != nil {
		t.Fatal(err)
	}
	return &chain{t: t, app: node, encoding: encoding, valHash: valSet.Hash()}, signers
}

// tx signs msg by from, as the command line does, and gives its bytes.
func (c *chain) tx(from *signer, msg sdk.Msg) []byte {
	c.t.Helper()
	tx, err := sims.GenSignedMockTx(rand.New(rand.NewSource(1)), c.encoding.TxConfig, []sdk.Msg{msg},
		sdk.NewCoins(), 500000, chainID, []uint64{from.number}, []uint64{from.sequence}, from.key)
	if err != nil {
		c.t.Fatal(err)
	}
	from.sequence++
	bytes, err := c.encoding.TxConfig.TxEncoder()(tx)
	if err != nil {
		c.t.Fatal(err)
	}
	return bytes
}

// admitted runs the admission check a node runs before it takes a transaction into its mempool.
func (c *chain) admitted(tx []byte) bool {
	c.t.Helper()
	reply, err := c.app.CheckTx(&abci.RequestCheckTx{Tx: tx, Type: abci.CheckTxType_New})
	if err != nil {
		c.t.Fatal(err)
	}
	return reply.Code == 0
}

// block makes the next block of the transactions and commits it; it gives each one's result.
func (c *chain) block(txs ...[]byte) []*abci.ExecTxResult {
	c.t.Helper()
	c.height++
	reply, err := c.app.FinalizeBlock(&abci.RequestFinalizeBlock{Height: c.height, Txs: txs,
		Time: time.Unix(1_700_000_000+c.height, 0), NextValidatorsHash: c.valHash})
	if err != nil {
		c.t.Fatal(err)
	}
	if _, err := c.app.Commit(); err != nil {
		c.t.Fatal(err)
	}
	return reply.TxResults
}

func requireResult(t *testing.T, what string, result *abci.ExecTxResult, codespace string, code uint32, log string) {
	t.Helper()
	if result.Codespace != codespace || result.Code != code || !strings.Contains(result.Log, log) {
		t.Fatalf("%s: got %s/%d %q, want %s/%d with %q", what, result.Codespace, result.Code, result.Log,
			codespace, code, log)
	}
}

// Two workers commit to one order in one block: both transactions pass the admission check, the
// block runs the first and fails the second with the market's code, its log saying why.
func TestOfTwoCommitsToOneOrderInOneBlockTheSecondFailsInTheBlock(t *testing.T) {
	c, signers := newChain(t, "first", "second")
	c.block()
	stake := sdk.NewInt64Coin(app.BondDenom, 1000)
	first := c.tx(signers["first"], &worktypes.MsgCommitWork{Worker: signers["first"].address, OrderId: 1, Stake: stake})
	second := c.tx(signers["second"], &worktypes.MsgCommitWork{Worker: signers["second"].address, OrderId: 1, Stake: stake})
	if !c.admitted(first) || !c.admitted(second) {
		t.Fatal("a commit was refused at admission; the market's checks belong to the block")
	}

	results := c.block(first, second)

	requireResult(t, "the first commit", results[0], "", 0, "")
	// The market's codes are part of the chain's interface: 3 is "order is not open", 4 "sender
	// is not the order's worker".
	requireResult(t, "the second commit", results[1], worktypes.ModuleName, 3, "order is not open")

	// The order is the first worker's: the second one's submit fails in its block too.
	submit := c.tx(signers["second"], &worktypes.MsgSubmitResult{Worker: signers["second"].address, OrderId: 1,
		Result: strings.Repeat("ab", 32)})
	if !c.admitted(submit) {
		t.Fatal("the submit was refused at admission")
	}
	requireResult(t, "the other worker's submit", c.block(submit)[0], worktypes.ModuleName, 4,
		"sender is not the order's worker")
}

// The provider settles an energy entry when the block's log of its record says "already
// recorded": a second record of a verified order fails in its block with those words.
func TestASecondEnergyRecordFailsInItsBlockWithAlreadyRecorded(t *testing.T) {
	c, signers := newChain(t, "worker")
	c.block()
	w := signers["worker"]
	stake := sdk.NewInt64Coin(app.BondDenom, 1000)
	requireResult(t, "the commit", c.block(c.tx(w, &worktypes.MsgCommitWork{Worker: w.address, OrderId: 2, Stake: stake}))[0], "", 0, "")
	requireResult(t, "the submit", c.block(c.tx(w, &worktypes.MsgSubmitResult{Worker: w.address, OrderId: 2,
		Result: strings.Repeat("ab", 32)}))[0], "", 0, "")
	for i := uint64(0); i < worktypes.DefaultParams().VerifyAfterBlocks; i++ {
		c.block()
	}
	record := func() []byte {
		return c.tx(w, &energytypes.MsgRecordEnergy{Sender: w.address, OrderId: 2, Worker: w.address, WattHours: 12,
			MeasurementHash: strings.Repeat("cd", 32)})
	}

	requireResult(t, "the first record", c.block(record())[0], "", 0, "")
	// The energy module's code 2 is "already recorded".
	requireResult(t, "the second record", c.block(record())[0], energytypes.ModuleName, 2, "already recorded")
}
