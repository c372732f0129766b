// The Manager's module list: one store for the window, so that the list stays
// while the page is left and comes back.

import { create } from "zustand";
import { zelkAddrToString, type AgentState, type ModuleInfo } from "../../api";
import { inModuleOrder, isSilent, type AgentModule } from "./agentFields";

export interface ManagerState {
  modules: AgentModule[];
  // The same modules by address text, for the cells that follow one module.
  byAddress: ReadonlyMap<string, ModuleInfo>;
  updateFromAgentState: (state: AgentState) => void;
}

export const useManagerStore = create<ManagerState>()((set) => ({
  modules: [],
  byAddress: new Map(),
  updateFromAgentState: (state) => {
    const modules = inModuleOrder(state.modules.filter(([, module]) => !isSilent(module)));
    set({ modules, byAddress: new Map(modules.map(([addr, module]) => [zelkAddrToString(addr), module])) });
  },
}));
