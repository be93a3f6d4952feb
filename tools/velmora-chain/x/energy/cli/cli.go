// Package cli holds the energy commands: the paged record listing and the record transaction.
package cli

import (
	"fmt"
	"strconv"

	"github.com/cosmos/cosmos-sdk/client"
	"github.com/cosmos/cosmos-sdk/client/flags"
	"github.com/cosmos/cosmos-sdk/client/tx"
	sdk "github.com/cosmos/cosmos-sdk/types"
	"github.com/spf13/cobra"

	"velmora.example/chain/x/energy/types"
	workcli "velmora.example/chain/x/work/cli"
	worktypes "velmora.example/chain/x/work/types"
)

func QueryCmd() *cobra.Command {
	cmd := &cobra.Command{Use: types.ModuleName, Short: "Query the energy records", RunE: client.ValidateCmd}
	records := &cobra.Command{
		Use:   "records",
		Short: "List the energy records in order id order",
		Args:  cobra.NoArgs,
		RunE: func(cmd *cobra.Command, _ []string) error {
			clientCtx, err := client.GetClientQueryContext(cmd)
			if err != nil {
				return err
			}
			page, err := client.ReadPageRequest(cmd.Flags())
			if err != nil {
				return err
			}
			res, err := types.NewQueryClient(clientCtx).Records(cmd.Context(), &types.QueryRecordsRequest{Pagination: page})
			if err != nil {
				return err
			}
			return clientCtx.PrintProto(res)
		},
	}
	flags.AddQueryFlagsToCmd(records)
	flags.AddPaginationFlagsToCmd(records, "records")
	cmd.AddCommand(records)
	return cmd
}

func TxCmd() *cobra.Command {
	cmd := &cobra.Command{Use: types.ModuleName, Short: "Energy transactions", RunE: client.ValidateCmd}
	record := &cobra.Command{
		Use:   "record ID ADDR WH HASH",
		Short: "Record the watt-hours WH spent on a verified or paid order, with the measurement's hash",
		Args:  cobra.ExactArgs(4),
		RunE: func(cmd *cobra.Command, args []string) error {
			clientCtx, err := client.GetClientTxContext(cmd)
			if err != nil {
				return err
			}
			id, err := workcli.ParseOrderID(args[0])
			if err != nil {
				return err
			}
			if _, err := sdk.AccAddressFromBech32(args[1]); err != nil {
				return fmt.Errorf("address %q: %w", args[1], err)
			}
			wh, err := strconv.ParseUint(args[2], 10, 64)
			if err != nil || wh == 0 {
				return fmt.Errorf("watt-hours %q: want a decimal number above 0", args[2])
			}
			if !worktypes.IsHex64(args[3]) {
				return fmt.Errorf("hash %q: want 64 lower-case hexadecimal characters", args[3])
			}
			msg := &types.MsgRecordEnergy{
				Sender:          clientCtx.GetFromAddress().String(),
				OrderId:         id,
				Worker:          args[1],
				WattHours:       wh,
				MeasurementHash: args[3],
			}
			return tx.GenerateOrBroadcastTxCLI(clientCtx, cmd.Flags(), msg)
		},
	}
	flags.AddTxFlagsToCmd(record)
	cmd.AddCommand(record)
	return cmd
}
