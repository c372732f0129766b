// What a state of the module agent's feed says for a new project: the modules
// the configurator knows, the others by their candidate product id, and how far
// the agent has got through the bus.

import { problemTypeKinds, type ApiErrorKind } from "../../api/apiResult";
import type { AgentState, DataValue, ModuleInfo } from "../../api/schemas";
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
  /** Addresses given up, in address order: two modules answer there, or it failed again when asked again (see `findingOf`). */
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
 * What the scan has seen of each address over the feed's updates. The agent's record of an
 * address holds only its latest enquiry: an answer is replaced by a later silence, a failure by a
 * later answer. So the scan remembers, per address, the latest answer, the enquiries that failed
 * after it, silent or not (by the record's time, so that a state published again counts once),
 * and when two modules first answered there.
 */
export type ScanMemory = Map<string, AddressHistory>;

interface AddressHistory {
  answer?: { time: number; module: ModuleInfo };
  failures: { time: number; error: ApiErrorKind }[];
  doubledAt?: number;
  latest: number;
}

type Finding = { kind: "none" } | { kind: "module"; module: ModuleInfo } | { kind: "askingAgain" } | { kind: "unidentified"; error: ApiErrorKind };

/** The history with the address's latest record in it; nothing while only silence has been seen. */
function withRecord(history: AddressHistory | undefined, module: ModuleInfo, time: number, error: ApiErrorKind | undefined): AddressHistory | undefined {
  // Silence before anything answered says nothing of the address.
  if (history === undefined && error === "silent") return undefined;
  const seen = history ?? { failures: [], latest: time };
  seen.latest = Math.max(seen.latest, time);
  if (error === undefined) {
    if (seen.answer === undefined || time >= seen.answer.time) {
      seen.answer = { time, module };
      seen.failures = seen.failures.filter((failure) => failure.time > time);
    }
    return seen;
  }
  if ((seen.answer === undefined || time > seen.answer.time) && !seen.failures.some((failure) => failure.time === time)) {
    seen.failures.push({ time, error });
  }
  if (error === "doubleAddressing" && seen.doubledAt === undefined) seen.doubledAt = time;
  return seen;
}

/**
 * What an address is. A doubled address stays named whatever answers after it. Silence after an
 * answer says nothing against the module that answered: only the other failures after it count.
 * The first of them is asked again; the address is given up, with its latest reason, when a
 * second one comes, or, where nothing ever answered, when the next enquiry fails in any way. A
 * module that answered stays when that next enquiry is silent.
 */
function findingOf(history: AddressHistory | undefined, answeredNow: boolean): Finding {
  if (history === undefined) return { kind: "none" };
  if (history.doubledAt !== undefined) {
    return history.latest > history.doubledAt ? { kind: "unidentified", error: "doubleAddressing" } : { kind: "askingAgain" };
  }
  const { answer, failures } = history;
  if (answeredNow) return { kind: "module", module: answer!.module };
  const first = failures.findIndex((failure) => failure.error !== "silent");
  if (first < 0) return answer ? { kind: "module", module: answer.module } : { kind: "none" };
  const reasons = failures.filter((failure) => failure.error !== "silent");
  const askedAgain = failures.length > first + 1;
  const givenUp: Finding = { kind: "unidentified", error: reasons.at(-1)!.error };
  if (answer === undefined) return askedAgain ? givenUp : { kind: "askingAgain" };
  if (reasons.length > 1) return givenUp;
  return askedAgain ? { kind: "module", module: answer.module } : { kind: "askingAgain" };
}

export function interpretAgentState(state: AgentState, memory: ScanMemory = new Map()): ScanResult {
  let highestAddress: ZelkAddr | undefined;
  const known: KnownModule[] = [];
  const unknown = new Map<string, number>();
  const unidentified: Unidentified[] = [];
  const askingAgain: ZelkAddr[] = [];
  for (const [address, record] of state.modules) {
    if (highestAddress === undefined || compareZelkAddr(address, highestAddress) > 0) highestAddress = address;
    if (address.station > highestStation) continue;
    const deviceType = record.deviceType;
    if (typeof deviceType === "string")
      throw new ScanFeedError(`Module at ${zelkAddrToString(address)} has a device type of '${deviceType}'.`);
    const key = zelkAddrToString(address);
    const error = "error" in deviceType ? problemTypeKinds[deviceType.error.type] : undefined;
    const history = withRecord(memory.get(key), record, deviceType.time.getTime(), error);
    if (history !== undefined) memory.set(key, history);
    const finding = findingOf(history, error === undefined);
    if (finding.kind === "askingAgain") askingAgain.push(address);
    else if (finding.kind === "unidentified") unidentified.push({ address, error: finding.error });
    else if (finding.kind === "module") {
      const { module } = finding;
      const answered = module.deviceType as { value: string };
      const candidates = candidateProductIds(answered.value.slice(0, 3), valueOf(module.variant), valueOf(module.option));
      const productId = candidates.find(isSupportedProduct);
      if (productId) known.push({ productId, address });
      else unknown.set(candidates[0], (unknown.get(candidates[0]) ?? 0) + 1);
    }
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
