// What a state of the module agent's feed says for a new project: the modules
// the configurator knows, the others by their candidate product id, and how far
// the agent has got through the bus.

import { problemTypeKinds, type ApiErrorKind } from "../../api/apiResult";
import type { AgentState, DataValue } from "../../api/schemas";
import { compareZelkAddr, zelkAddrToString, type ZelkAddr } from "../../api/zelkAddr";
import type { Translate } from "../../catalogue/translate";
import { newFireCell, newProject } from "../project/defaults";
import { newModule } from "../project/modules";
import { isSupportedProduct, type Project, type SupportedProductId } from "../project/project";

/** Every address the agent goes through: 4 groups of 63 stations. */
export const scannedAddressCount = 4 * 63;
const highestStation = 59;

export type ScanStep = "start" | "scanning" | "success" | "failure";

export interface KnownModule {
  productId: SupportedProductId;
  address: ZelkAddr;
}

/** An address where something answered but could not be identified, and why. */
export interface Unidentified {
  address: ZelkAddr;
  error: ApiErrorKind;
}

export interface ScanResult {
  /** Entries seen / all addresses; 1 or more once the agent has been everywhere. */
  progress: number;
  highestAddress?: ZelkAddr;
  known: KnownModule[];
  /** Candidate product id → count, in order of first sight. */
  unknown: [string, number][];
  /** Addresses whose enquiry failed twice, in address order. */
  unidentified: Unidentified[];
  /** Addresses whose enquiry failed once, waiting for the agent to ask them again. */
  askingAgain: ZelkAddr[];
}

/** A feed state that cannot be read as a list of modules. */
export class ScanFeedError extends Error {}

const valueOf = <T>(field: DataValue<T>): T | undefined => (typeof field === "object" && "value" in field ? field.value : undefined);

/** The product ids a module may be, most specific first. */
export function candidateProductIds(typeCode: string, variant: number | undefined, option: number | undefined): string[] {
  const candidates: string[] = [];
  if (variant !== undefined) {
    if (option !== undefined) candidates.push(`${typeCode}-${variant}_${String(option).padStart(3, "0")}`);
    if (typeCode === "GZ5") candidates.push(`${typeCode}-${variant}_004`);
    candidates.push(`${typeCode}-${variant}`);
  }
  candidates.push(typeCode);
  return candidates;
}

/**
 * The first failed enquiry of each address the scan has met: its time and kind. An address whose
 * enquiry failed once is given up only when the agent's next enquiry of it fails too.
 */
export type FirstFailures = Map<string, { time: number; error: ApiErrorKind }>;

export function interpretAgentState(state: AgentState, firstFailures: FirstFailures = new Map()): ScanResult {
  let highestAddress: ZelkAddr | undefined;
  const known: KnownModule[] = [];
  const unknown = new Map<string, number>();
  const unidentified: Unidentified[] = [];
  const askingAgain: ZelkAddr[] = [];
  for (const [address, module] of state.modules) {
    if (highestAddress === undefined || compareZelkAddr(address, highestAddress) > 0) highestAddress = address;
    if (address.station > highestStation) continue;
    const deviceType = module.deviceType;
    if (typeof deviceType === "string")
      throw new ScanFeedError(`Module at ${zelkAddrToString(address)} has a device type of '${deviceType}'.`);
    if ("error" in deviceType) {
      const key = zelkAddrToString(address);
      const error = problemTypeKinds[deviceType.error.type];
      const first = firstFailures.get(key);
      const time = deviceType.time.getTime();
      // Silence is no module, unless something answered there before.
      if (first === undefined && error === "silent") continue;
      if (first === undefined) firstFailures.set(key, { time, error });
      if (first === undefined || time <= first.time) askingAgain.push(address);
      else unidentified.push({ address, error: error === "silent" ? first.error : error });
      continue;
    }
    const candidates = candidateProductIds(deviceType.value.slice(0, 3), valueOf(module.variant), valueOf(module.option));
    const productId = candidates.find(isSupportedProduct);
    if (productId) known.push({ productId, address });
    else unknown.set(candidates[0], (unknown.get(candidates[0]) ?? 0) + 1);
  }
  const byAddress = (a: ZelkAddr, b: ZelkAddr) => compareZelkAddr(a, b);
  return {
    progress: state.modules.length / scannedAddressCount,
    highestAddress,
    known,
    unknown: [...unknown],
    unidentified: unidentified.sort((a, b) => byAddress(a.address, b.address)),
    askingAgain: askingAgain.sort(byAddress),
  };
}

export function stepAfter(result: ScanResult): ScanStep {
  if (result.progress < 1 || result.askingAgain.length > 0) return "scanning";
  return result.known.length === 0 ? "failure" : "success";
}

/** The default project with fire cell 1 and every known module in it. */
export function proposedProject(t: Translate, known: readonly KnownModule[]): Project {
  return {
    ...newProject(),
    fireCells: [newFireCell(1)],
    modules: known.map(({ productId, address }) => newModule(t, productId, address, [1])),
  };
}
